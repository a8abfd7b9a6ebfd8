// The console dialogue: prompts on standard output, one-word answers from
// standard input, and messages on standard error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace raster {

// No answer is longer: a name or a number never is, and standard input that
// never ends (a device, a runaway pipe) must not fill the memory.
inline constexpr std::size_t max_answer_length = 4096;

// Writes `prompt` to standard output, visible at once (also through a pipe),
// and returns the next word of standard input: leading blanks and line ends
// are skipped, and the word ends at the next blank, line end or end of
// input. Reads no further into a word than `max_answer_length` + 1 bytes.
// Throws, naming `answer`
// ("output file name"), when standard input ends first, the word is too long
// or holds a NUL byte, or standard output cannot be written.
[[nodiscard]] std::string ask(std::string_view prompt, std::string_view answer);

// `text` as one printable line: bytes below 0x20, 0x7f and bytes that are
// not part of valid UTF-8 become "\x1b" and the like, so that a name can
// never move the cursor, clear the terminal or break the line.
[[nodiscard]] std::string printable(std::string_view text);

// First thing in every program: a standard stream it was started without
// (closed by the caller, `2>&-`) is opened on the null device, so that no
// file takes its descriptor and receives its text. False when that fails.
[[nodiscard]] bool guard_standard_streams() noexcept;

// Writes `text` to standard output straight away; throws Failure ("cannot
// write to standard output: ...") when it cannot, or when the program was
// started with standard output closed.
void print(std::string_view text);

// The name that starts every message.
void set_program_name(const char* name) noexcept;

// Writes "<program>: <message>" as one line on standard error, on a line of
// its own even when a prompt stands on the terminal, the message printable.
void report(std::string_view message) noexcept;

// Writes "<program>: warning: <message>" in the same way.
void warn(std::string_view message) noexcept;

}  // namespace raster
