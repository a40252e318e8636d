// The texts of the broker window, made from the broker's records on the IO thread (plain C++, no Qt).
//
// The window thread never reads a record: everything it shows is a copy made
// here, on the IO thread, between two requests (tree item texts, statistics
// lines, the Format, Matches and Info listings), and the records it acts on
// are found again by their tree item there. The pure rules of the window
// (pane widths, the close question) live here too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/broker.hpp"
#include "core/records.hpp"

namespace px::window {

/// Kinds of records a tree item can carry.
enum class RecordKind : uint8_t { None, Host, Application, Client, Publication, Subscription };

/// One record found by its tree item (pointers valid on the IO thread, until the next request).
struct RecordRef {
    RecordKind kind = RecordKind::None;
    CHost* host = nullptr;
    CApplication* application = nullptr;
    CClient* client = nullptr;
    CPublication* publication = nullptr;
    CSubscription* subscription = nullptr;
};

/// The record whose tree item is `item` (IO thread).
[[nodiscard]] RecordRef FindRecord(const CClientTree& tree, TreeItem item);

/// The nine-character type word of a field type code ("DOUBLE   "); codes
/// without a word of their own give "UNKNOWN  ", a constant group "SCONST   ".
[[nodiscard]] const char* TypeWord(int type) noexcept;

/// A title and the lines of the Info dialog.
struct InfoListing {
    std::string title;
    std::vector<std::string> lines;
};

/// The member listing of a layout description from its top level (depth 0).
/// `block` must have passed the layout library's check (the broker keeps only such).
[[nodiscard]] std::vector<std::string> LayoutListing(const uint8_t* block, size_t length);

/// Format of a publication: its message name and "No Message Format Description",
/// or "<message> - Version: <version>" and the listing.
[[nodiscard]] InfoListing FormatOf(const CPublication& pub);
/// Matches of a publication ("<client key>,<subscription key>" per linked
/// subscription) or of a subscription (each linked publication's key).
[[nodiscard]] InfoListing MatchesOf(const RecordRef& record);

/// The clock the texts use: now, and a time broken down.
struct TextClock {
    double now = 0.0;
    std::function<DayTime(double)> toDayTime;
};

/// Appends a statistics block (nothing at all when its count is 0).
void StatisticsBlock(const CTrafficStats& stats, const std::string& title, const TextClock& clock,
                     std::vector<std::string>& out);
/// "    Avg. DataRate: 2.0 kB/s" above 1024 bytes/s, else "    Avg. DataRate: 1024 bytes/s".
[[nodiscard]] std::string DataRateLine(double bytesPerSecond);

/// Info of a client, publication or subscription (title "Info").
[[nodiscard]] InfoListing InfoOf(CBroker& broker, const RecordRef& record, const TextClock& clock);

/// Reset of a client's (and for the broker's own client also the totals'),
/// a publication's or a subscription's statistics.
void ResetOf(CBroker& broker, const RecordRef& record, double now);

/// Toggles the trace flag of a client, publication or subscription; the new
/// flag, or false for other records.
bool ToggleTrace(const RecordRef& record);

/// The texts of the statistics items the view supplies.
[[nodiscard]] std::string ReceivedFromText(uint32_t n);
[[nodiscard]] std::string SendToText(uint32_t n);
[[nodiscard]] std::string SendErrorsText(uint32_t n);

/// What the window shows of the records, copied on the IO thread.
struct TreeSnapshot {
    struct Counts {
        TreeItem item = 0;
        uint32_t a = 0, b = 0, c = 0;  ///< client: received, delivered, failed; publication/subscription: a
        bool trace = false;
    };
    std::vector<Counts> clients, publications, subscriptions;
    /// Local clients other than the time service.
    uint32_t otherLocalClients = 0;
    bool localOnly = true;
    bool noRemoteTransmit = false;
};
[[nodiscard]] TreeSnapshot TakeSnapshot(CBroker& broker);

/// Local clients other than the time service, as the close question counts them.
[[nodiscard]] uint32_t OtherLocalClients(const CBroker& broker);

/// The close question for n local clients (n > 0).
[[nodiscard]] std::string CloseQuestion(uint32_t n);

/// The two panes' widths and the Window menu's saved widths (index 0 tree, 1 messages).
struct PaneWidths {
    int width[2] = {200, 600};
    int minimum[2] = {100, 200};
    int saved[2] = {0, 0};
};
/// Shows or hides pane `i` as the Window menu does; both panes are never hidden.
/// A pane shown again without a saved width gets `fallback[i]`.
void TogglePane(PaneWidths& panes, int i, const int fallback[2]);

}  // namespace px::window
