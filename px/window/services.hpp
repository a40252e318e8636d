// What the window's pieces use to reach the IO thread and to come back to the window thread.
#pragma once

#include <functional>
#include <memory>

#include "core/broker.hpp"
#include "framework/gui_queue.hpp"
#include "window/record_texts.hpp"

namespace px::window {

struct Services {
    /// Runs work on the IO thread between two requests (the runtime's Post).
    std::function<void(std::function<void(CBroker&)>)> toIo;
    /// Runs work on the window thread, in order with the tree changes and log lines.
    orvek::framework::GuiQueue* toGui = nullptr;

    /// `io` runs on the IO thread; its result is handed to `gui` on the window thread.
    template <typename Io, typename Gui>
    void Ask(Io io, Gui gui) const {
        if (!toIo || toGui == nullptr) return;
        auto* queue = toGui;
        toIo([io = std::move(io), gui = std::move(gui), queue](CBroker& b) mutable {
            auto result = std::make_shared<decltype(io(b))>(io(b));
            queue->Post([gui = std::move(gui), result]() mutable { gui(*result); });
        });
    }
};

/// The clock of the window's texts on the IO thread: the broker's own clock, the one its
/// statistics are reset and measured on (the time library, or the PC clock without it).
[[nodiscard]] TextClock IoTextClock(CBroker& broker);

}  // namespace px::window
