// The blocking half of EventLoop::send() for loops that already know how to post: queues fn,
// waits until it ran (or was dropped unrun because the loop went away) and rethrows its error.
#pragma once

#include <functional>

namespace ka {

bool sendThroughPost(const std::function<void(std::function<void()>)>& post, std::function<void()> fn);

}  // namespace ka
