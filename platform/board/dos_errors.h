// The DOS error numbers the services return in AX with the carry flag set.
#pragma once
#include <cstdint>

namespace vpc::dos_error {

constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kNotEnoughMemory = 8;
constexpr uint16_t kBadEnvironment = 10;
constexpr uint16_t kBadFormat = 11;

} // namespace vpc::dos_error
