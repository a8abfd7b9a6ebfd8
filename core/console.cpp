#include "console.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform.hpp"
#include "raw_file.hpp"

namespace raster {

namespace {

// True while a prompt stands on the terminal with no line end after it.
bool prompt_open = false;
const char* program_name = "";

void write_message(std::string_view kind, std::string_view message) noexcept
{
    std::fprintf(stderr, "%s%s: %.*s%.*s\n", prompt_open ? "\n" : "", program_name,
                 static_cast<int>(kind.size()), kind.data(), static_cast<int>(message.size()),
                 message.data());
    prompt_open = false;
}

}  // namespace

Word read_word(std::FILE* input, std::size_t max_length)
{
    int c = std::getc(input);
    while (c != EOF && std::isspace(c)) {
        c = std::getc(input);
    }
    if (c == EOF) {
        return {Word::Status::ended, ""};
    }
    Word word{Word::Status::read, ""};
    while (c != EOF && !std::isspace(c)) {
        if (word.text.size() == max_length) {
            return {Word::Status::too_long, ""};
        }
        if (c == '\0') {
            word.status = Word::Status::has_nul;
        }
        word.text.push_back(static_cast<char>(c));
        c = std::getc(input);
    }
    return word;
}

std::string ask(std::string_view prompt, std::string_view answer)
{
    if (std::fwrite(prompt.data(), 1, prompt.size(), stdout) != prompt.size() ||
        std::fflush(stdout) != 0) {
        throw Failure(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    prompt_open = platform::is_terminal(stdout);
    Word word = read_word(stdin);
    // An answer typed at the terminal ends with the user's line end.
    prompt_open = prompt_open && (word.status == Word::Status::ended || !platform::is_terminal(stdin));
    switch (word.status) {
    case Word::Status::read: return std::move(word.text);
    case Word::Status::ended:
        if (std::ferror(stdin)) {
            throw Failure(std::string("cannot read standard input: ") + std::strerror(errno));
        }
        throw Failure("standard input ended before the " + std::string(answer));
    case Word::Status::too_long:
        throw Failure("the " + std::string(answer) + " is longer than " +
                      std::to_string(max_answer_length) + " bytes");
    case Word::Status::has_nul: throw Failure("the " + std::string(answer) + " holds a NUL byte");
    }
    return {};
}

void set_program_name(const char* name) noexcept { program_name = name; }

void report(std::string_view message) noexcept { write_message("", message); }

void warn(std::string_view message) noexcept { write_message("warning: ", message); }

}  // namespace raster
