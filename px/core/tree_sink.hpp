// Where the broker mirrors its record tree (the window's tree view; nothing when it runs without one).
#pragma once

#include <cstdint>
#include <string>

namespace px {

class CHost;
class CApplication;
class CClient;
class CPublication;
class CSubscription;

/// Item id in the tree view; 0 = not shown.
using TreeItem = uint64_t;

/// The IO thread calls these while it changes the tree, on its own thread.
/// A window implementation forwards each call to its own thread and returns
/// when the change is made (so a removed record is no longer visible when
/// the IO thread deletes it). Statistics texts are asked for by the view;
/// it reads them from the texts the IO thread publishes, never from the
/// records directly.
class TreeSink {
public:
    virtual ~TreeSink() = default;
    virtual TreeItem AddHost(const CHost& host) = 0;
    virtual TreeItem AddApplication(TreeItem hostItem, const CApplication& app) = 0;
    /// `withStats`: the client has a channel or belongs to application "PX".
    virtual TreeItem AddClient(TreeItem appItem, const CClient& client, bool withStats) = 0;
    virtual TreeItem AddPublication(TreeItem clientItem, const CPublication& pub) = 0;
    /// `text`: key ":0x" value ":" interval.
    virtual TreeItem AddSubscription(TreeItem clientItem, const CSubscription& sub, const std::string& text) = 0;
    /// Deletes an item with everything under it.
    virtual void Remove(TreeItem item) = 0;
};

}  // namespace px
