// Export mark of the message class library Msg.
#pragma once

#if defined(MSG_BUILD)
#define MSG_API __attribute__((visibility("default")))
#else
#define MSG_API
#endif
