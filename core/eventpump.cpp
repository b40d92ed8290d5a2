#include "core/eventpump.h"

int KeyCodeDown(int virtualKey)
{
    switch (virtualKey)
    {
    case kVkPrior: return kKeyPageUp;
    case kVkNext: return kKeyPageDown;
    case kVkLeft: return kKeyLeft;
    case kVkUp: return kKeyUp;
    case kVkRight: return kKeyRight;
    case kVkDown: return kKeyDown;
    case kVkInsert: return kKeyInsert;
    case kVkDelete: return kKeyDelete;
    case kVkMultiply: return 42;
    case kVkAdd: return 43;
    case kVkSeparator: return 10;
    case kVkSubtract: return 45;
    case kVkDecimal: return 46;
    case kVkDivide: return 47;
    case kVkOem1: return 59;
    case kVkOemPlus: return 43;
    case kVkOemComma: return 44;
    case kVkOemMinus: return 45;
    case kVkOemPeriod: return 46;
    case kVkOem2: return 47;
    case kVkOem3: return 96;
    case kVkOem4: return 91;
    case kVkOem5: return 92;
    case kVkOem6: return 93;
    case kVkOem7: return 39;
    default: break;
    }
    if (virtualKey >= kVkNumpad0 && virtualKey <= kVkNumpad9)
        return '0' + (virtualKey - kVkNumpad0);
    return virtualKey;
}

int KeyCodeUp(int virtualKey)
{
    int code = KeyCodeDown(virtualKey);
    if (code < 0)
        return code & 0xFFFF;
    return code;
}

TInputEvent MakeEvent(int32_t type, int32_t x, int32_t y, int32_t parameter, int32_t modifiers)
{
    TInputEvent event;
    event.type = type;
    event.parameter = parameter;
    event.x = static_cast<int16_t>(x);
    event.y = static_cast<int16_t>(y);
    event.modifiers = modifiers;
    return event;
}

