// First program: opens the game's window and runs until it is closed.
#include "platform/host.h"

int main()
{
    platform::Host& host = platform::GetHost();
    if (!host.CreateMainWindow("Quillmarsh", 800, 600))
        return 1;
    platform::Message message;
    for (;;) {
        if (!host.WaitMessage(message, 250))
            continue;
        if (message.type == platform::MessageType::Close || message.type == platform::MessageType::Quit)
            break;
    }
    host.DestroyMainWindow();
    return 0;
}
