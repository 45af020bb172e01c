#pragma once
// Work handed to the UI thread from any thread, run there in the order it
// was posted (answers and events must reach the page in order).
#include <functional>

namespace nabrisk::app {

void post_to_main(std::function<void()> job);

}  // namespace nabrisk::app
