// What the window host and its web process extension say to each other: the
// host asks every new page of the engine whether the extension ran in its
// web process; the extension answers with the same name and a boolean, true
// when that process is not dumpable. A web process without the extension
// leaves the question unhandled, which the engine reports to the host as an
// error, so the host learns of a missing guard from an answer, never from
// an answer that fails to come in time.
#pragma once

namespace ostrel {

inline constexpr const char* kWebGuardMessage = "ostrel-web-guard";

}  // namespace ostrel
