// The speaker through SDL audio: the square wave of the tones and beeps a program sets.
//
// The program thread posts what the speaker does (post_tone, post_beep: a lock held for a few
// instructions, never a wait on the audio system). The thread that owns SDL (the window's)
// opens the audio device (and SDL's audio with it) when there is something to play and closes
// both after a second of silence, so a waiting program keeps no audio thread, SDL's or its
// driver's, at all; SDL's audio thread takes the samples from the wave under the same lock.
#pragma once
#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/frontends/square_wave.h"

namespace vpc {

class SdlSound {
public:
    static constexpr unsigned kRate = 48000;
    static constexpr unsigned kBufferSamples = 512;        // about 11 ms a callback
    static constexpr unsigned kLeadMs = 50;                // well beyond one buffer
    static constexpr uint64_t kCloseAfter = 1'000'000'000; // of silence
    static constexpr unsigned kBeepGapMs = 16;             // 1/64 s between beeps

    SdlSound();
    ~SdlSound();
    SdlSound(const SdlSound&) = delete;
    SdlSound& operator=(const SdlSound&) = delete;

    // ---- the thread that owns SDL ----------------------------------------------------------
    // Starts SDL's audio and checks that a device opens; false with `why` set when there is
    // none (then nothing is ever played).
    bool start(std::string& why);
    // Opens or closes the device as the wave needs, at host time `now_ns`; the host time at
    // which to call again (kNever: only after a post). False with `why` set the first time a
    // device fails to open (then nothing more is played).
    bool service(uint64_t now_ns, uint64_t& next, std::string& why);
    bool device_open() const { return device_ != 0; }
    void stop();

    // ---- the program thread -------------------------------------------------------------
    void post_tone(unsigned hz, uint64_t machine_ns);
    void post_beep(unsigned hz, unsigned ms, uint64_t machine_ns);

private:
    static void callback(void* self, Uint8* stream, int len);
    bool open_device(std::string& why);
    void close_device();

    std::mutex lock_;
    SquareWave wave_{kRate, kRate* kLeadMs / 1000, 8000};
    bool started_ = false;
    std::atomic<bool> failed_ = false;
    SDL_AudioDeviceID device_ = 0;
    bool audio_up_ = false;     // SDL's audio subsystem, up while the device is open
    uint64_t silent_since_ = 0; // host time the wave was last found idle
};

} // namespace vpc
