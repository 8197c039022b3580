// The live-state text a terminal reports (doors, locks, readers, inputs,
// memory chips, storage and clock chip): its split into six parts and the
// rules by which a part's characters choose what the page shows.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace LiveState {

enum Part : std::size_t { Doors, Locks, Readers, Inputs, Memory, System, PartCount };

using Parts = std::array<std::string, PartCount>;

// Splits the text in a reply buffer: up to its first zero byte, or all size
// bytes when it has none. Each part is everything before the next comma; a
// part whose comma is missing is empty, and so is every part after it (the
// sixth part needs its comma too). Text after the sixth comma is ignored.
Parts split(const char *buffer, std::size_t size);

// The option a state character chooses in a group of optionCount options:
// its digit value, a value past the last option choosing the last one.
// -1 (no option) for a character that is not a decimal digit: the device
// reported something the page has no option for, and a guess would show a
// door or lock in a state nobody reported.
int optionOf(char c, int optionCount);

// A selector value brought into 1..count, to the nearer end when outside.
int clampPosition(int value, int count);

// The option that item position (1-based) of a held part chooses; -1 when
// the character there is no digit. The position must lie in 1..part.size().
int itemOption(const std::string &part, int position, int optionCount);

// What a memory-chip box shows for chip index (0..3) of part 5.
enum class Chip { Answered, NotInstalled, Unknown };
// Digit 0: the chip answered; any other digit: not installed. A character
// that is missing (a part shorter than four) or no digit is Unknown: the
// device did not say, and neither "present" nor "absent" would be true.
Chip memoryChip(const std::string &part, std::size_t index);

// Storage (index 0) or clock chip (index 1) option of part 6: a character
// that is missing or no digit counts as 0; past the last option, the last.
int systemOption(const std::string &part, std::size_t index, int optionCount);

} // namespace LiveState
