#pragma once
// Running a piece of a test in a forked child, for what must not touch the
// test process itself (switching user, resource limits, being killed).
#include <functional>
#include <string>

namespace nabrisk::test {

// Runs `body` in a forked child and answers the text it returned ("" by
// convention for success), or a note when the child ended abnormally.
std::string in_child(const std::function<std::string()>& body);

}  // namespace nabrisk::test
