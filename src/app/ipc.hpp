#pragma once
// The page transports' contract (platform/shell/ipc.hpp) under the application's names.

#include "platform/shell/ipc.hpp"

namespace corvane::app {

using platform::CommandInvoker;
using platform::EventSink;
using platform::InvokeReply;
using platform::ReplyFn;

}  // namespace corvane::app
