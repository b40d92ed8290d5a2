#include "windows/message.h"

namespace {
const char g_messageToken = 0;
}  // namespace

TClassToken TMessage::ClassToken() { return &g_messageToken; }
