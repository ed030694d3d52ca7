#include "platform/frontends/sdl_sound.h"

#include <dlfcn.h>

#include "platform/board/clock.h"

namespace vpc {

namespace {
constexpr uint64_t kCheckWhilePlaying = 250'000'000; // how often a playing wave is looked at

// The ALSA library's error handler: its signature as the library calls it.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err,
                                  const char* fmt, ...);
using AlsaSetErrorHandler = int (*)(AlsaErrorHandler);

void alsa_says_nothing(const char*, int, const char*, int, const char*, ...) {}

// Without a sound card the ALSA library writes a line to standard error for each step of its
// configuration that fails (eight for the default device) before SDL reports the failure,
// which the log then tells once. The library is loaded here, before SDL loads it, and given a
// handler that drops its messages; it stays loaded, as SDL keeps using it. Where it is not
// installed there is nothing to silence.
void silence_alsa() {
    static const bool done = [] {
        void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
        if (!lib) return false;
        auto set = reinterpret_cast<AlsaSetErrorHandler>(dlsym(lib, "snd_lib_error_set_handler"));
        if (set) set(alsa_says_nothing);
        return set != nullptr;
    }();
    (void)done;
}
} // namespace

SdlSound::SdlSound() = default;

SdlSound::~SdlSound() {
    stop();
}

bool SdlSound::start(std::string& why) {
    silence_alsa();
    started_ = true;
    if (!open_device(why)) {
        close_device();
        failed_ = true;
        return false;
    }
    close_device();
    return true;
}

void SdlSound::stop() {
    close_device();
    started_ = false;
}

// SDL's audio is brought up with the device and taken down with it: its drivers keep threads
// of their own while it is up (ALSA's looks for new devices ten times a second), which would
// wake a waiting program's process for nothing.
bool SdlSound::open_device(std::string& why) {
    if (!audio_up_) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            why = SDL_GetError();
            return false;
        }
        audio_up_ = true;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = static_cast<int>(kRate);
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = kBufferSamples;
    want.callback = &SdlSound::callback;
    want.userdata = this;
    // No changes allowed: SDL converts to what the device takes.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
        why = SDL_GetError();
        return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void SdlSound::close_device() {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
    if (audio_up_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audio_up_ = false;
}

bool SdlSound::service(uint64_t now_ns, uint64_t& next, std::string& why) {
    next = kNever;
    if (!started_ || failed_) return true;
    bool idle;
    {
        std::lock_guard<std::mutex> g(lock_);
        idle = wave_.idle();
    }
    if (!idle) {
        silent_since_ = 0;
        if (device_ == 0 && !open_device(why)) {
            close_device();
            failed_ = true;
            std::lock_guard<std::mutex> g(lock_);
            wave_.clear();
            return false;
        }
        next = now_ns + kCheckWhilePlaying;
        return true;
    }
    if (device_ == 0) return true;
    if (silent_since_ == 0) silent_since_ = now_ns;
    if (now_ns - silent_since_ >= kCloseAfter) {
        close_device();
        silent_since_ = 0;
        return true;
    }
    next = silent_since_ + kCloseAfter;
    return true;
}

void SdlSound::post_tone(unsigned hz, uint64_t machine_ns) {
    std::lock_guard<std::mutex> g(lock_);
    if (!failed_) wave_.tone(hz, machine_ns);
}

void SdlSound::post_beep(unsigned hz, unsigned ms, uint64_t machine_ns) {
    std::lock_guard<std::mutex> g(lock_);
    if (!failed_) wave_.beep(hz, ms, kBeepGapMs, machine_ns);
}

void SdlSound::callback(void* self, Uint8* stream, int len) {
    auto* s = static_cast<SdlSound*>(self);
    std::lock_guard<std::mutex> g(s->lock_);
    s->wave_.fill(reinterpret_cast<int16_t*>(stream), static_cast<size_t>(len) / 2);
}

} // namespace vpc
