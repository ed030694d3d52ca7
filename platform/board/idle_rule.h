// The parts of the idle rule that only count (scheduler.h says how they are used): what the
// program's reads returned, so that a poll that found nothing new is told from one that did,
// and the credit that what the handlers took in buys the main line.
#pragma once
#include <cstdint>

namespace vpc {

// The value each recent read returned, by the read's identity (which port, vector, service or
// address). Loops that alternate between a few reads keep their own entries.
class ReadHistory {
public:
    // True when `read` returned something other than last time, or was not seen lately.
    bool is_new(uint32_t read, uint32_t value) {
        // Two ways a set, the one seen last in front.
        Entry* set = sets_[(read * 0x9E3779B1u) >> (32 - kSetBits)];
        if (set[0].read == read) {
            if (set[0].value == value) return false;
            set[0].value = value;
            return true;
        }
        if (set[1].read == read) {
            const bool same = set[1].value == value;
            set[1] = set[0];
            set[0] = Entry{read, value};
            return !same;
        }
        set[1] = set[0];
        set[0] = Entry{read, value};
        return true;
    }

private:
    static constexpr unsigned kSetBits = 8;
    struct Entry {
        uint32_t read = ~0u;
        uint32_t value = 0;
    };
    Entry sets_[1u << kSetBits][2];
};

// A program that takes what its handlers left in memory (a ring of received bytes) makes calls
// that look like a spin: every input a handler takes buys the main line kPerInput
// unproductive calls, up to kMax. Should more input come than the credit could stand for, the
// program may still be taking that backlog when the credit runs out: the next kShortSleeps
// sleeps are then bounded, the first to kFirstBound and each following one to twice the one
// before, so a backlog is slowed, never stalled, for the price of a few wakes. A handler that
// takes input again ends them: that input buys the program credit of its own, and a stream
// that brings it wakes the thread anyway.
class InputCredit {
public:
    static constexpr uint32_t kPerInput = 4;
    static constexpr uint32_t kMax = 1u << 15;
    static constexpr unsigned kShortSleeps = 7;        // 1 + 2 + ... + 64 ms
    static constexpr uint64_t kFirstBound = 1'000'000; // ns
    static constexpr uint64_t kNoBound = ~uint64_t{0};

    // A handler took an input.
    void bought() {
        short_sleeps_left_ = 0;
        if (credit_ < kMax)
            credit_ += kPerInput;
        else
            capped_ = true;
    }
    bool left() const { return credit_ != 0; }
    // A spin of `calls` unproductive calls was covered by the credit.
    void spend(uint32_t calls) {
        credit_ = credit_ > calls ? credit_ - calls : 0;
        if (credit_ == 0 && capped_) {
            capped_ = false;
            short_sleeps_left_ = kShortSleeps;
        }
    }
    // How long this sleep may last at most (kNoBound: as long as the idle rule says); counts
    // it.
    uint64_t sleep_bound() {
        if (short_sleeps_left_ == 0) return kNoBound;
        --short_sleeps_left_;
        return kFirstBound << (kShortSleeps - 1 - short_sleeps_left_);
    }

private:
    uint32_t credit_ = 0;
    bool capped_ = false;            // more input came than the credit could stand for
    unsigned short_sleeps_left_ = 0; // sleeps still bounded after such credit ran out
};

} // namespace vpc
