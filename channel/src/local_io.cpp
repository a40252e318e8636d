// The local message channel over the platform's named mutexes, events, semaphores and mappings.
#include "channel/local_io.hpp"

#include <iterator>

#include "platform/thread_message.hpp"
#include "platform/wait.hpp"

namespace orvek::channel {

using platform::ObjectError;
using platform::OpenMode;

OpenResult LocalIODirection::Open(const std::string& name, uint32_t size, bool create, uint32_t notifyThread,
                                  uint32_t notifyMessage) {
    m_name = name;
    m_notifyThread = notifyThread;
    m_notifyMessage = notifyMessage;
    m_pending = -1;
    ForgetReader();
    // The longest suffix is "-replied": every object name stays within 127 characters.
    if (name.empty() || name.size() + 8 > kMaxChannelObjectName) return OpenResult::MutexFailed;

    const OpenMode mode = create ? OpenMode::CreateOrOpen : OpenMode::OpenOnly;
    {
        auto m = platform::NamedMutex::create(name + "-mutex", mode, false);
        if (!m) return OpenResult::MutexFailed;
        m_mutex = std::move(*m);
    }
    if (notifyThread == 0) {
        auto s = platform::NamedSemaphore::create(name + "-put", mode, 0, kPutSemaphoreMaximum);
        if (!s) return OpenResult::SemaphoreFailed;
        m_put = std::move(*s);
    }
    {
        auto e = platform::NamedEvent::create(name + "-got", mode, platform::ResetMode::Auto, false);
        if (!e) return OpenResult::GotFailed;
        m_got = std::move(*e);
    }
    {
        auto e = platform::NamedEvent::create(name + "-replied", mode, platform::ResetMode::Auto, false);
        if (!e) return OpenResult::RepliedFailed;
        m_replied = std::move(*e);
    }
    if (create) {
        // Exclusive: a living ring of that name is never re-initialised under its users.
        if (size < kRingMinimumSize) return OpenResult::MappingFailed;
        auto m = platform::SharedMapping::create(name + "-map", OpenMode::CreateOnly, size);
        if (!m) return OpenResult::MappingFailed;
        m_map = std::move(*m);
        if (!RingView::Format(m_map.data(), m_map.size())) return OpenResult::ViewFailed;
    } else {
        auto m = platform::SharedMapping::open(name + "-map");
        if (!m) return OpenResult::MappingFailed;
        m_map = std::move(*m);
    }
    // The opener takes the capacity from the header, checked against the real mapping size.
    if (!m_ring.Attach(m_map.data(), m_map.size())) return OpenResult::ViewFailed;
    return OpenResult::Ok;
}

OpenResult LocalIODirection::OpenOrTakeOver(const std::string& name, uint32_t size, uint32_t mutexWaitMs,
                                            bool* takenOver) {
    *takenOver = false;
    const OpenResult r = Open(name, size, true, 0, 0);
    if (r != OpenResult::MappingFailed || size < kRingMinimumSize || m_map.valid()) return r;
    // The name is taken: by a ring of an ended owner (nobody else may create it). Its clients
    // may still have it open; it is emptied under their mutex and served again.
    auto m = platform::SharedMapping::open(name + "-map");
    if (!m || m->size() != size) return OpenResult::MappingFailed;
    auto w = m_mutex.lock(mutexWaitMs);
    // Abandoned counts as ours; a client that holds it past the wait waits for a reply that
    // will not come and sends nothing meanwhile, so the ring is emptied all the same.
    const bool locked = w && *w != platform::WaitStatus::Timeout;
    m_map = std::move(*m);
    const bool formatted = RingView::Format(m_map.data(), m_map.size());
    // The counts of the records just emptied out go with them: a count left over would make the
    // new owner read a record that is not there as written (and undo the next exchange for it).
    if (formatted && m_put.valid()) (void)m_put.take_all();
    // The client that holds the mutex past the wait waits for the ended owner's reply: woken,
    // it finds its request gone and starts another exchange, with us.
    if (!locked && formatted && m_replied.valid()) (void)m_replied.set();
    if (locked) (void)m_mutex.unlock();
    if (!formatted || !m_ring.Attach(m_map.data(), m_map.size())) return OpenResult::ViewFailed;
    *takenOver = true;
    return OpenResult::Ok;
}

void LocalIODirection::Close() {
    m_ring = RingView{};
    m_map.close();
    if (m_got.valid()) {
        (void)m_got.pulse();
        m_got.close();
    }
    if (m_replied.valid()) {
        (void)m_replied.set();
        m_replied.close();
    }
    if (m_put.valid()) {
        (void)m_put.release(1);
        m_put.close();
    }
    if (m_notifyThread != 0) {
        (void)platform::post_thread_message(m_notifyThread, m_notifyMessage, 0, 0);
    }
    if (m_mutex.valid()) {
        (void)m_mutex.unlock();  // NotOwner when this thread does not hold it: nothing happens
        m_mutex.close();
    }
    Discard();
}

void LocalIODirection::Discard() {
    m_ring = RingView{};
    m_map.close();
    m_got.close();
    m_replied.close();
    m_put.close();
    m_mutex.close();
    m_name.clear();
    m_pending = -1;
    ForgetReader();
    m_notifyThread = 0;
    m_notifyMessage = 0;
}

ReceiveResult LocalIODirection::Receive(void* buffer, uint32_t size, uint32_t* length) {
    if (!m_ring.attached()) return ReceiveResult::Broken;
    PublishReader();
    ForgetReader();
    const ReceiveResult r = m_ring.Read(buffer, size, length, m_pending);
    if (r == ReceiveResult::Ok && m_got.valid()) (void)m_got.pulse();
    return r;
}

SendResult LocalIODirection::Notify() {
    if (m_notifyThread != 0) {
        auto r = platform::post_thread_message(m_notifyThread, m_notifyMessage, 0, 0);
        if (r) return SendResult::Ok;
        // A queue its holders broke or keep locked cannot be posted to again: drop the channel.
        if (r.error() == platform::PostError::Busy || r.error() == platform::PostError::Broken) {
            return SendResult::Broken;
        }
        return SendResult::NotifyFailed;
    }
    if (!m_put.valid()) return SendResult::NotifyFailed;
    auto r = m_put.release(1);
    // At its maximum the reader has that many wake-ups pending: nothing is lost.
    if (!r && r.error() != ObjectError::LimitExceeded) return SendResult::NotifyFailed;
    return SendResult::Ok;
}

SendResult LocalIODirection::Send(const void* bytes, uint32_t length) {
    if (!m_ring.attached()) return SendResult::Broken;
    const SendResult w = m_ring.Write(bytes, length);
    if (w != SendResult::Ok) return w;
    return Notify();
}

SendResult LocalIODirection::SendGather(const RingPiece* pieces, size_t count, uint32_t* usedBefore) {
    if (!m_ring.attached()) return SendResult::Broken;
    const SendResult w = m_ring.WriteGather(pieces, count, usedBefore);
    if (w != SendResult::Ok) return w;
    return Notify();
}

SendResult LocalIODirection::SendGatherOwing(const RingPiece* pieces, size_t count, uint32_t* usedBefore) {
    if (m_notifyThread != 0 || !m_put.valid()) return SendGather(pieces, count, usedBefore);
    if (!m_ring.attached()) return SendResult::Broken;
    const SendResult w = m_ring.WriteGather(pieces, count, usedBefore);
    if (w != SendResult::Ok) return w;
    if (m_owed == INT32_MAX) ReleaseOwed();
    ++m_owed;
    return SendResult::Ok;
}

void LocalIODirection::ReleaseOwed() {
    if (m_owed == 0) return;
    const int32_t n = m_owed;
    m_owed = 0;
    if (!m_put.valid()) return;
    auto r = m_put.release(n);
    // Near its maximum as many as fit are raised one by one; at the maximum the reader has that
    // many wake-ups pending: nothing is lost.
    if (!r && r.error() == ObjectError::LimitExceeded) {
        for (int32_t i = 0; i < n; ++i)
            if (!m_put.release(1)) break;
    }
}

bool LocalIODirection::Consume(const RingSpan& span) {
    // Taken some other way: PeekReader's place may be passed, also the writer's it saw.
    ForgetReader();
    if (!m_ring.Consume(span, m_pending)) return false;
    if (m_got.valid()) (void)m_got.pulse();
    return true;
}

ReceiveResult LocalIODirection::PeekReader(RingSpan* span) {
    if (!m_ring.attached()) return ReceiveResult::Broken;
    if (m_pending >= 0) {
        PublishReader();
        return Peek(span);
    }
    // The header's words share a cache line that the writer stores into with every message:
    // loading them while messages are known to wait costs a transfer of that line each time.
    if (m_readerRead < 0) m_readerRead = m_ring.LoadRead();
    if (m_readerWrite >= 0) {
        const ReceiveResult r =
            m_ring.PeekAt(static_cast<uint32_t>(m_readerRead), static_cast<uint32_t>(m_readerWrite), span);
        if (r != ReceiveResult::NoMessage) return r;
    }
    m_readerWrite = m_ring.LoadWrite();
    return m_ring.PeekAt(static_cast<uint32_t>(m_readerRead), static_cast<uint32_t>(m_readerWrite), span);
}

bool LocalIODirection::ConsumeReader(const RingSpan& span) {
    const int64_t end = m_ring.EndOf(span);
    if (end < 0) return false;
    m_ring.StoreRead(static_cast<uint32_t>(end));
    m_readerRead = end;
    m_readerHeld = 0;
    m_pending = -1;
    if (m_got.valid()) (void)m_got.pulse();
    return true;
}

int64_t LocalIODirection::ConsumeReaderLater(const RingSpan& span) {
    const int64_t end = m_ring.EndOf(span);
    if (end < 0) return -1;
    m_readerRead = end;
    m_readerHeld += span.size() + 4;
    return m_readerHeld;
}

void LocalIODirection::PublishReader() {
    if (m_readerHeld == 0 || m_readerRead < 0) return;
    m_ring.StoreRead(static_cast<uint32_t>(m_readerRead));
    m_readerHeld = 0;
    if (m_got.valid()) (void)m_got.pulse();
}

void LocalIODirection::ForgetReader() {
    m_readerRead = -1;
    m_readerWrite = -1;
    m_readerHeld = 0;
}

int64_t LocalIODirection::ReaderWaiting() const {
    if (m_readerRead < 0 || m_readerWrite < 0) return -1;
    const auto r = static_cast<uint32_t>(m_readerRead), w = static_cast<uint32_t>(m_readerWrite);
    return w >= r ? w - r : int64_t{m_ring.capacity()} - r + w;
}

SendResult LocalIODirection::Reply(const void* bytes, uint32_t length) {
    if (!m_ring.attached()) return SendResult::Broken;
    const SendResult w = m_ring.Write(bytes, length);
    if (w != SendResult::Ok) return w;
    if (!m_replied.valid() || !m_replied.set()) return SendResult::NotifyFailed;
    return SendResult::Ok;
}

namespace {
thread_local WriterHold* t_hold = nullptr;
}  // namespace

WriterHold::WriterHold() {
    if (t_hold == nullptr) {
        t_hold = this;
        m_outer = true;
    }
}

WriterHold::~WriterHold() {
    if (!m_outer) return;
    while (m_count > 0) m_kept[m_count - 1]->ReleaseKept();
    t_hold = nullptr;
}

WriterHold* WriterHold::Current() { return t_hold; }

void WriterHold::Keep(LocalIO* io) {
    // A full scope gives back its oldest: a turn reaches few readers, and none need wait.
    if (m_count == std::size(m_kept)) m_kept[0]->ReleaseKept();
    m_kept[m_count++] = io;
    io->m_keptBy = this;
}

void WriterHold::Forget(LocalIO* io) {
    for (size_t i = 0; i < m_count; ++i) {
        if (m_kept[i] != io) continue;
        for (size_t j = i + 1; j < m_count; ++j) m_kept[j - 1] = m_kept[j];
        --m_count;
        return;
    }
}

void LocalIO::ReleaseKept() {
    if (m_keptBy == nullptr) return;
    WriterHold* hold = m_keptBy;
    m_keptBy = nullptr;
    hold->Forget(this);
    m_b.ReleaseOwed();
    (void)m_b.Mutex().unlock();
}

LocalIO::~LocalIO() {
    ReleaseKept();
    m_b.Close();
    m_a.Close();
}

InitializeResult LocalIO::Initialize(const std::string& baseName, uint32_t toSize, uint32_t fromSize,
                                     uint32_t notifyThread, uint32_t notifyMessage) {
    ReleaseKept();
    using Failed = InitializeResult::Failed;
    if ((toSize == 0) != (fromSize == 0)) return {Failed::Sizes, OpenResult::Ok};
    const bool create = toSize != 0;
    OpenResult r;
    if (create) {
        r = m_a.Open(baseName + "-to", toSize, true, 0, 0);
        if (r != OpenResult::Ok) return {Failed::FirstDirection, r};
        r = m_b.Open(baseName + "-from", fromSize, true, notifyThread, notifyMessage);
    } else {
        r = m_a.Open(baseName + "-from", 0, false, notifyThread, notifyMessage);
        if (r != OpenResult::Ok) return {Failed::FirstDirection, r};
        r = m_b.Open(baseName + "-to", 0, false, 0, 0);
    }
    if (r != OpenResult::Ok) return {Failed::SecondDirection, r};
    return {};
}

void LocalIO::BufferSizes(uint32_t* fromSize, uint32_t* toSize) const {
    if (fromSize != nullptr) *fromSize = m_b.MappingSize();
    if (toSize != nullptr) *toSize = m_a.MappingSize();
}

ReceiveResult LocalIO::Receive(void* buffer, uint32_t size, uint32_t* length) {
    return m_a.Receive(buffer, size, length);
}

SendResult LocalIO::Send(const void* bytes, uint32_t length) {
    const RingPiece piece{bytes, length};
    return SendGather(&piece, 1);
}

SendResult LocalIO::SendGather(const RingPiece* pieces, size_t count, uint32_t* usedBefore) {
    if (m_keptBy != nullptr) return m_b.SendGatherOwing(pieces, count, usedBefore);
    if (!m_b.Mutex().valid()) return SendResult::MutexFailed;
    // Free most of the time: tried without a time-out (no clock read), then waited for.
    auto w = m_b.Mutex().lock(0);
    if (w && *w == platform::WaitStatus::Timeout) w = m_b.Mutex().lock(m_writerWaitMs);
    // Abandoned: a writer died holding it; we own it now and the ring checks itself.
    if (!w || *w == platform::WaitStatus::Timeout) return SendResult::MutexFailed;
    if (WriterHold* hold = WriterHold::Current()) {
        hold->Keep(this);
        return m_b.SendGatherOwing(pieces, count, usedBefore);
    }
    const SendResult r = m_b.SendGather(pieces, count, usedBefore);
    (void)m_b.Mutex().unlock();
    return r;
}

void LocalIO::CommitReply(uint32_t n) {
    if (!m_a.IsOpen()) return;
    (void)m_a.Ring().CommitReply(n);
    if (m_a.Replied().valid()) (void)m_a.Replied().set();
}

SendResult LocalIO::Reply(const void* bytes, uint32_t length) { return m_a.Reply(bytes, length); }

ReceiveResult LocalIO::ReceiveReply(void* buffer, uint32_t size, uint32_t* length) {
    return m_b.Receive(buffer, size, length);
}

void LocalIO::ClearReply() {
    if (!m_b.IsOpen()) return;
    m_b.Ring().Clear();
    m_b.Pending() = -1;
}

uint8_t* LocalIO::BeginReply() {
    if (!m_a.IsOpen()) return nullptr;
    m_a.Pending() = -1;
    return m_a.Ring().BeginReply();
}

uint32_t LocalIO::MaxReplySize() { return m_a.IsOpen() ? m_a.Ring().MaxReplySize() : 0; }

int LocalIO::WaitReply(uint32_t milliseconds) {
    if (!m_b.Replied().valid()) return 0;
    auto w = m_b.Replied().wait(milliseconds);
    return w && *w == platform::WaitStatus::Signalled ? 1 : 0;
}

}  // namespace orvek::channel
