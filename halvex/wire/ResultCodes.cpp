/*
 * Turns a numeric result code into its fixed upper-case name, with one catch-all name for numbers
 * that have no enumerator.
 */
#include "halvex/wire/ResultCodes.h"

namespace hxwire {

const char *resultName(std::int32_t c)
{
    switch (static_cast<Result>(c)) {
    case Result::Ok: return "OK";
    case Result::Failed: return "FAILED";
    case Result::Parameter: return "PARAMETER";
    case Result::UnknownCommand: return "UNKNOWN_COMMAND";
    case Result::BadLength: return "BAD_LENGTH";
    case Result::Busy: return "BUSY";
    case Result::NoReply: return "NO_REPLY";
    case Result::LineError: return "LINE_ERROR";
    case Result::CheckError: return "CHECK_ERROR";
    case Result::BadHandle: return "BAD_HANDLE";
    case Result::BadReply: return "BAD_REPLY";
    case Result::InCallback: return "IN_CALLBACK";
    }
    // Reached by numbers between or beyond the enumerators, such as 6 to 9, which the cast lets
    // through unchanged.
    return "UNKNOWN";
}

} // namespace hxwire
