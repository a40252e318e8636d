// Named-value files: groups of time-sorted records with their layouts, relations, the chunked big-endian file.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_set>

#include "internal.hpp"
#include "schemix/iterate.hpp"
#include "schemix/msg_stream.hpp"
#include "schemix/nel.hpp"
#include "schemix/validate.hpp"

using namespace schemix;

namespace {

// The two halves are compared separately: a wrong first half gives SCX_NEL_NOT_NEL, a wrong second
// half SCX_NEL_VERSION.
constexpr uint8_t kHeader[8] = {'N', 'E', 'L', 0, 0x01, 0x01, 0x01, 0x00};
// Marks a record whose length the caller did not give; its texts are then measured with strlen.
constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();
constexpr size_t kWorkRecord = 65536;     // one record read from a file
constexpr size_t kMaxGroupName = 127;     // characters of a group name read from a file
constexpr size_t kMaxRelationText = 512;  // bytes of the four texts of a relation chunk
constexpr int kFileKeys = 1024;           // group keys -1 to -1023 are read back

// The copy comes from malloc, so its owner must release it with std::free. Returns null when
// memory runs out.
char* copyText(const char* s) {
    const size_t n = std::strlen(s) + 1;
    auto* c = static_cast<char*>(std::malloc(n));
    if (c) std::memcpy(c, s, n);
    return c;
}

// Reads the sort key from the first eight bytes of a record; AddGroup refuses layouts whose Time
// field is not a double at offset 0.
double timeOf(const void* data) { return load<double>(data); }

// State shared between NELGroup::AddValue and textExtent: length is what may be read, end grows to
// the last byte that must be copied.
struct Extent {
    size_t length;
    size_t end;
    bool outside;
};

// Called for the elements of a record; widens the extent so that it covers each String_t with its
// terminator. A text of 5 characters at offset 40 needs 40 + 5 + 1 = 46 bytes.
int textExtent(void* user, msguser* e, void* record) {
    auto* x = static_cast<Extent*>(user);
    if (e->type != FT_STRING) return 0;
    const char* p = static_cast<const char*>(record) + e->offset;
    const size_t room = x->length == kUnbounded ? kUnbounded : x->length - e->offset;
    const size_t n = room == kUnbounded ? std::strlen(p) : boundedLength(p, room);
    // No terminator was found in the readable bytes. This also catches a text that starts exactly
    // at the end, where room and n are both 0.
    if (n == room) {
        x->outside = true;
        return 1;
    }
    x->end = std::max(x->end, size_t(e->offset) + n + 1);
    return 0;
}

// Most significant byte first on any host; loadChunks puts the bytes together in the same order.
// Key -1 becomes FF FF FF FF.
void putBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

// --- Lists ----------------------------------------------------------------------

NELValueList::~NELValueList() { RemoveAll(); }

// Links node behind after, or at the front when after is null. The list owns the node from here
// on: Remove deletes it and frees its data.
void NELValueList::InsertAfter(NELValueNode* after, NELValueNode* node) {
    node->previous = after;
    node->next = after ? after->next : m_first;
    if (node->next) node->next->previous = node;
    else m_last = node;
    // Must come after node->next has been read from after->next, or the rest of the list would be
    // lost.
    if (after) after->next = node;
    else m_first = node;
    ++m_count;
}

// Destroys the node as well as unlinking it, so a caller that walks the list must fetch next
// beforehand. The data must come from malloc.
void NELValueList::Remove(NELValueNode* node) {
    if (node->previous) node->previous->next = node->next;
    else m_first = node->next;
    if (node->next) node->next->previous = node->previous;
    else m_last = node->previous;
    std::free(node->data);
    delete node;
    --m_count;
}

void NELValueList::RemoveAll() {
    while (m_first) Remove(m_first);
}

// Takes ownership of the relation, which RemoveLast deletes with its node.
void NELRelationList::Append(NELRelation* r) {
    auto* n = new NELRelationNode{m_last, nullptr, r};
    if (m_last) m_last->next = n;
    else m_first = n;
    m_last = n;
    ++m_count;
}

// Relations are added at the tail, so Load undoes a failed load by calling this until the old
// count is reached.
void NELRelationList::RemoveLast() {
    NELRelationNode* n = m_last;
    if (!n) return;
    m_last = n->previous;
    if (m_last) m_last->next = nullptr;
    else m_first = nullptr;
    delete n->data;
    delete n;
    --m_count;
}

void NELRelationList::RemoveAll() {
    while (m_last) RemoveLast();
}

// The groups are not owned here and stay alive. Null paths are fine for std::free, so AddRelation
// can delete a half-built relation.
NELRelation::~NELRelation() {
    std::free(path1);
    std::free(path2);
}

// A null list behaves like an empty one.
NELGroup* NELGroupIterator::First() {
    m_node = m_list ? m_list->First() : nullptr;
    return Current();
}
NELGroup* NELGroupIterator::Next() {
    // At the end m_node stays null, so further calls to Next do no harm.
    if (m_node) m_node = m_node->next;
    return Current();
}
NELValue* NELValueIterator::First() {
    m_node = m_list ? m_list->First() : nullptr;
    return Current();
}
NELValue* NELValueIterator::Next() {
    if (m_node) m_node = m_node->next;
    return Current();
}
NELRelation* NELRelationIterator::First() {
    m_node = m_list ? m_list->First() : nullptr;
    return Current();
}
NELRelation* NELRelationIterator::Next() {
    if (m_node) m_node = m_node->next;
    return Current();
}

// --- Groups -----------------------------------------------------------------------

NELGroup::NELGroup(int key, const char* name, const msgfmt* definition)
    : m_key(key > 0 ? -key : key),
      m_name(name ? copyText(name) : nullptr),
      m_definition(definition ? SchemixClone(definition) : nullptr) {}

NELGroup::~NELGroup() {
    std::free(m_name);
    SchemixRelease(m_definition);
}

// Without a length the caller must supply a whole record whose String_t texts are all terminated.
int NELGroup::AddValue(const NELValue* value) { return AddValue(value, kUnbounded); }

// Stores a private copy of the record in time order. The caller keeps its own buffer and may reuse
// it afterwards.
int NELGroup::AddValue(const NELValue* value, size_t length) {
    if (!value || !m_definition) return SCX_INVALID_ARGUMENT;
    const size_t size = m_definition->size;
    if (length != kUnbounded && length < size) return SCX_OUTSIDE;
    // The copy keeps any String_t text that runs past the record size.
    Extent x{length, size, false};
    // The cast satisfies the iterator's signature; textExtent itself only reads the record.
    SchemixIterateExN(m_definition, const_cast<void*>(value), length, textExtent, &x, 1);
    if (x.outside) return SCX_OUTSIDE;
    // malloc(0) may return null, which would look like a lack of memory, so at least one byte is
    // requested.
    void* copy = std::malloc(x.end ? x.end : 1);
    auto* node = new (std::nothrow) NELValueNode{nullptr, nullptr, copy, x.end};
    // Either allocation may have failed alone; releasing the null one has no effect.
    if (!copy || !node) {
        std::free(copy);
        delete node;
        return SCX_NEL_NO_MEMORY;
    }
    std::memcpy(copy, value, x.end);
    const double t = x.end >= 8 ? timeOf(copy) : 0.0;
    // Searches from the back, so values arriving in time order are placed after one comparison.
    // The search stops at the last value that is strictly earlier, hence a new value goes before
    // those of equal time: adding 2 to 1, 2, 3 puts it right after 1.
    NELValueNode* after = m_values.Last();
    while (after && !(timeOf(after->data) < t)) after = after->previous;
    m_values.InsertAfter(after, node);
    return SCX_OK;
}

NELGroupList::~NELGroupList() { RemoveAll(true); }

// The new group becomes m_current, so a lookup straight after adding finds it at once.
void NELGroupList::append(NELGroup* g) {
    auto* n = new NELGroupNode{m_last, nullptr, g};
    if (m_last) m_last->next = n;
    else m_first = n;
    m_last = n;
    m_current = n;
    ++m_count;
}

// Deletes the node but not its group; the caller decides what happens to that. m_current is
// dropped if it points here, otherwise it would dangle.
void NELGroupList::unlink(NELGroupNode* n) {
    if (n->previous) n->previous->next = n->next;
    else m_first = n->next;
    if (n->next) n->next->previous = n->previous;
    else m_last = n->previous;
    if (m_current == n) m_current = nullptr;
    delete n;
    --m_count;
}

// With destroyGroups false the groups live on and the caller must already hold them, as
// NEL::RemoveAll does through m_retired.
void NELGroupList::RemoveAll(bool destroyGroups) {
    while (m_first) {
        // Fetched first because unlink deletes the node that holds the pointer.
        NELGroup* g = m_first->data;
        unlink(m_first);
        if (destroyGroups) delete g;
    }
    m_current = nullptr;
}

// The sign is ignored, so 3 and -3 name the same group. The last group found is tried first, since
// values often come in runs for one group.
NELGroup* NELGroupList::FindByKey(int key) {
    if (key > 0) key = -key;
    if (m_current && m_current->data->GetKey() == key) return m_current->data;
    for (NELGroupNode* n = m_first; n; n = n->next)
        if (n->data->GetKey() == key) return (m_current = n)->data;
    return nullptr;
}

// Exact, case-sensitive match. A hit moves m_current, as in FindByKey.
NELGroup* NELGroupList::FindByName(const char* name) {
    if (!name) return nullptr;
    if (m_current && std::strcmp(m_current->data->GetName(), name) == 0) return m_current->data;
    for (NELGroupNode* n = m_first; n; n = n->next)
        if (std::strcmp(n->data->GetName(), name) == 0) return (m_current = n)->data;
    return nullptr;
}

int NELGroupList::AddGroup(const char* name, const msgfmt* definition) { return AddGroup(0, name, definition); }

// Returns the group's key, which is negative, or a positive error code. The requested key is a
// wish: if another group holds it, a free one is chosen, so callers must use the returned key.
int NELGroupList::AddGroup(int key, const char* name, const msgfmt* definition) {
    if (!name || !definition) return SCX_INVALID_ARGUMENT;
    if (int e = SchemixValidate(definition, definition->length)) return e;
    if (key > 0) key = -key;
    // Adding the same name with an equal layout again is harmless and returns the existing key; a
    // different layout under that name is refused.
    if (NELGroup* same = FindByName(name)) {
        if (SchemixCompare(same->GetDefinition(), definition) == 0) return same->GetKey();
        std::printf("Conflict: %s\n", name);
        std::fflush(stdout);
        return SCX_NEL_CONFLICT;
    }
    // Sorting depends on this field: timeOf reads a double from the start of the record without
    // consulting the layout.
    msguser t{};
    if (SchemixGetField(definition, "Time", &t) != SCX_OK || t.type != FT_DOUBLE || t.purpose != FP_GPS ||
        t.offset != 0)
        return SCX_NEL_NO_TIME;
    // Scans the list itself rather than calling FindByKey, so m_current is left alone.
    auto inUse = [this](int k) {
        for (NELGroupNode* n = m_first; n; n = n->next)
            if (n->data->GetKey() == k) return true;
        return false;
    };
    if (key != 0 && inUse(key)) key = 0;
    // Counts downward past keys that were requested explicitly. With m_nextKey at 0 and -1 already
    // taken, the new group gets -2.
    if (key == 0) {
        do --m_nextKey;
        while (inUse(m_nextKey));
        key = m_nextKey;
    }
    auto* g = new (std::nothrow) NELGroup(key, name, definition);
    if (!g || !g->IsValid()) {
        delete g;
        return SCX_NEL_NO_MEMORY;
    }
    append(g);
    return key;
}

// --- NEL ----------------------------------------------------------------------------

NEL::NEL() = default;

// Relations hold pointers into the groups, so they are removed before any group is deleted.
NEL::~NEL() {
    SetFILE(nullptr);
    m_relations.RemoveAll();
    m_groups.RemoveAll(true);
    for (NELGroup* g : m_retired) delete g;
}

// Attaches a stream as the log, or detaches with null. The old one is dropped first, so after any
// error nothing is attached. The FILE stays open: closing it is up to whoever opened it.
int NEL::SetFILE(FILE* stream) {
    delete m_stream;
    m_stream = nullptr;
    m_file = nullptr;
    if (!stream) return SCX_OK;
    if (std::fseek(stream, 0, SEEK_END) != 0) return SCX_IO;
    const long end = std::ftell(stream);
    // An empty file gets its header now; an existing one must prove to be of this format before
    // anything is appended.
    if (end == 0) {
        if (std::fwrite(kHeader, 1, sizeof kHeader, stream) != sizeof kHeader || std::fflush(stream) != 0)
            return SCX_IO;
    } else {
        // A file that can be read back must be a NEL file: chunks never go into a foreign file.
        uint8_t head[8];
        // rewind also clears the error indicator, so the ferror test below speaks about this read
        // alone.
        std::rewind(stream);
        const size_t got = std::fread(head, 1, sizeof head, stream);
        if (got == sizeof head) {
            if (std::memcmp(head, kHeader, 4) != 0) return SCX_NEL_NOT_NEL;
            if (std::memcmp(head + 4, kHeader + 4, 4) != 0) return SCX_NEL_VERSION;
        } else if (!std::ferror(stream)) {
            return SCX_NEL_NOT_NEL;  // shorter than a header
        }
        std::clearerr(stream);  // a write-only stream cannot be read back: attached unchecked
        // Besides moving to the end for appending, the C library requires a seek between reading
        // and writing on an update stream.
        if (std::fseek(stream, 0, SEEK_END) != 0) return SCX_IO;
    }
    m_stream = new (std::nothrow) MsgFileStream(stream);
    if (!m_stream) return SCX_NEL_NO_MEMORY;
    // Set last, so that a non-null m_file implies a usable m_stream; the write functions test
    // m_file alone.
    m_file = stream;
    return SCX_OK;
}

// Ends each chunk with a flush, so errors surface in the call that caused them. On failure the
// flags are cleared, or later writes would report the old error again.
int NEL::finishWrite() {
    if (m_stream->WriteError() || std::fflush(m_file) != 0 || std::ferror(m_file)) {
        std::clearerr(m_file);
        m_stream->ClearFlags();
        return SCX_IO;
    }
    return SCX_OK;
}

// Writes a definition chunk: '[', the negative key, a length, ']', then the name and the layout.
// Without an attached file this succeeds and does nothing, which lets AddType work purely in
// memory.
int NEL::WriteGroup(NELGroup* group) {
    if (!m_file) return SCX_OK;
    if (!group) return SCX_INVALID_ARGUMENT;
    uint8_t head[10];
    head[0] = '[';
    putBE32(head + 1, uint32_t(group->GetKey()));
    // Name with terminator plus data size: "Pos" and 24 bytes give 28. loadChunks does not use
    // this number; it finds the end by reading the contents.
    putBE32(head + 5, uint32_t(std::strlen(group->GetName()) + 1 + group->GetDataSize()));
    head[9] = ']';
    m_stream->Write(head, sizeof head);
    m_stream->Write(group->GetName(), std::strlen(group->GetName()) + 1);
    int e = SchemixWriteStream(*m_stream, group->GetDefinition());
    // Runs even after a failed write so that the stream flags are reset; the earlier error is the
    // one returned.
    int f = finishWrite();
    return e ? e : f;
}

// Writes a value chunk. size limits how far texts may be read: Save passes the stored extent,
// WriteValue passes no limit.
int NEL::writeValue(NELGroup* group, const void* data, size_t size) {
    if (!m_file) return SCX_OK;
    if (!group || !data) return SCX_INVALID_ARGUMENT;
    uint8_t head[10];
    head[0] = '[';
    // The positive key marks a value: group -3 is written as 3, and loading maps it back to the
    // definition chunk with -3.
    putBE32(head + 1, uint32_t(-group->GetKey()));
    putBE32(head + 5, group->GetDataSize());
    head[9] = ']';
    m_stream->Write(head, sizeof head);
    int e = SchemixWriteDataStream(*m_stream, group->GetDefinition(), data, size);
    int f = finishWrite();
    return e ? e : f;
}

int NEL::WriteValue(NELGroup* group, NELValue* value) { return writeValue(group, value, kUnbounded); }

// A group that already existed is written to the log again; when reading back, the repeated equal
// definition resolves to the same group.
int NEL::AddType(const char* name, const msgfmt* definition) {
    const int key = m_groups.AddGroup(name, definition);
    if (key > 0) return key;  // an error code
    if (int e = WriteGroup(m_groups.FindByKey(key))) return e;
    return key;
}

int NEL::AddValue(int key, NELValue* value) {
    NELGroup* g = m_groups.FindByKey(key);
    if (!g) return SCX_NEL_NOT_FOUND;
    // Memory comes first: a value the group refuses is not logged, while one that fails to be
    // written remains in memory.
    if (int e = g->AddValue(value)) return e;
    return WriteValue(g, value);
}

int NEL::AddValue(const char* name, NELValue* value) {
    NELGroup* g = m_groups.FindByName(name);
    if (!g) return SCX_NEL_NOT_FOUND;
    if (int e = g->AddValue(value)) return e;
    return WriteValue(g, value);
}

// Links a field of one group to a field of another; both groups must exist already. Adding the
// same link again succeeds without a second entry. Nothing goes to the attached log here:
// relations are written by Save.
int NEL::AddRelation(const char* group1, const char* path1, const char* group2, const char* path2) {
    if (!group1 || !path1 || !group2 || !path2) return SCX_INVALID_ARGUMENT;
    auto* r = new (std::nothrow) NELRelation;
    if (!r) return SCX_NEL_NO_MEMORY;
    int e = SCX_OK;
    if (!(r->group1 = m_groups.FindByName(group1))) e = SCX_NEL_NOT_FOUND;
    else e = SchemixGetField(r->group1->GetDefinition(), path1, &r->field1);
    if (!e && !(r->group2 = m_groups.FindByName(group2))) e = SCX_NEL_NOT_FOUND;
    else if (!e) e = SchemixGetField(r->group2->GetDefinition(), path2, &r->field2);
    if (e) {
        delete r;
        return e;
    }
    // Compares two field descriptors member by member. It is reached only after both group
    // pointers matched, so each pair was looked up in the same definition.
    auto same = [](const msguser& a, const msguser& b) {
        return a.type == b.type && a.purpose == b.purpose && a.count == b.count && a.name == b.name &&
               a.offset == b.offset && a.size == b.size && a.index == b.index;
    };
    for (NELRelationNode* n = m_relations.First(); n; n = n->next) {
        const NELRelation* o = n->data;
        if (o->group1 == r->group1 && o->group2 == r->group2 && same(o->field1, r->field1) &&
            same(o->field2, r->field2)) {
            delete r;
            return SCX_OK;
        }
    }
    r->path1 = copyText(path1);
    r->path2 = copyText(path2);
    if (!r->path1 || !r->path2) {
        delete r;
        return SCX_NEL_NO_MEMORY;
    }
    m_relations.Append(r);
    return SCX_OK;
}

void NEL::RemoveValues() {
    for (NELGroupNode* n = m_groups.First(); n; n = n->next) n->data->RemoveValues();
}

// The groups are parked in m_retired until the destructor runs, because relations and callers may
// still point at them. Automatic keys start again at -1.
void NEL::RemoveAll() {
    for (NELGroupNode* n = m_groups.First(); n; n = n->next) m_retired.push_back(n->data);
    m_groups.RemoveAll(false);
    m_groups.m_nextKey = 0;
}

// Temporarily makes stream the attached file so that the normal chunk writers can be used. Each
// group precedes its values and relations come last, since loading resolves a chunk against groups
// it has already met.
int NEL::Save(FILE* stream) {
    if (!stream) return SCX_INVALID_ARGUMENT;
    FILE* previous = m_file;
    if (int e = SetFILE(stream)) {
        SetFILE(previous);
        return e;
    }
    int e = SCX_OK;
    for (NELGroupNode* n = m_groups.First(); n && !e; n = n->next) {
        NELGroup* g = n->data;
        e = WriteGroup(g);
        for (NELValueNode* v = g->GetValues().First(); v && !e; v = v->next) e = writeValue(g, v->data, v->size);
    }
    for (NELRelationNode* n = m_relations.First(); n && !e; n = n->next) {
        const NELRelation* r = n->data;
        const char* texts[4] = {r->group1->GetName(), r->path1, r->group2->GetName(), r->path2};
        // Starts at 4 for the four terminators: "A", "x", "B", "y" give 8. The key bytes stay 0,
        // which marks a relation chunk.
        uint32_t length = 4;
        for (const char* t : texts) length += uint32_t(std::strlen(t));
        uint8_t head[10] = {'[', 0, 0, 0, 0, 0, 0, 0, 0, ']'};
        putBE32(head + 5, length);
        m_stream->Write(head, sizeof head);
        for (const char* t : texts) m_stream->Write(t, std::strlen(t) + 1);
        e = finishWrite();
    }
    // The log attached before the save stays attached.
    SetFILE(previous == stream ? stream : previous);
    return e;
}

int NEL::Save(const char* path) {
    FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) return SCX_NEL_PATH;
    int e = Save(f);
    // Buffered data may fail to reach the disk only at the close, so that counts as an error too,
    // unless an earlier one is already known.
    if (std::fclose(f) != 0 && e == SCX_OK) e = SCX_IO;
    return e;
}

// Reads chunks until the stream ends, which is the normal way out. New groups are recorded in
// added so that Load can remove them after an error.
int NEL::loadChunks(MsgFileStream& in, uint32_t alignment, std::vector<NELGroup*>& added) {
    int table[kFileKeys] = {};  // file key -> key in memory (0: none recorded)
    std::vector<uint8_t> work(kWorkRecord);
    for (;;) {
        int c;
        do c = in.ReadByte();
        while (c >= 0 && c != '[');
        if (c < 0) return SCX_OK;
        // Position just after the '[', to return to if this turns out not to be a chunk header.
        const long mark = in.Tell();
        uint8_t h[9];
        if (in.Read(h, sizeof h) < sizeof h) return SCX_OK;  // a '[' too close to the end
        // Bytes 0 to 3 hold the key, 4 to 7 the length, 8 the ']'. Without it the '[' was ordinary
        // data, and the search resumes right behind it, because a real chunk may begin within
        // these nine bytes.
        if (h[8] != ']') {
            in.ClearFlags();
            if (!in.Seek(mark)) return SCX_IO;
            continue;
        }
        const int32_t key = int32_t(uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3]);
        // The sign selects the kind of chunk: negative for a definition, positive for a value,
        // zero for a relation.
        if (key < 0) {
            if (key <= -kFileKeys) return SCX_NEL_KEY_RANGE;
            char name[kMaxGroupName + 1];
            size_t n = 0;
            for (;;) {
                int b = in.ReadByte();
                // At 127 characters only the terminator is still accepted, and it fits in the last
                // byte of name.
                if (b < 0 || (b != 0 && n == kMaxGroupName)) return SCX_IO;
                name[n] = char(b);
                if (b == 0) break;
                ++n;
            }
            msgfmt* def = nullptr;
            if (int e = SchemixReadStream(in, &def)) return e;
            if (def->alignment != alignment) {
                char version[8];
                std::memcpy(version, def->userVersion, 8);
                if (int e = RelayoutDefinition(&def, alignment)) {
                    SchemixRelease(def);
                    return e;
                }
                // Keep the stored version text so the same layout is not taken for a conflict.
                std::memcpy(def->userVersion, version, 8);
            }
            // Looked up before AddGroup, which returns the key of an equal existing group too.
            // Only groups this load created may be deleted on failure.
            NELGroup* before = m_groups.FindByName(name);
            const int k = m_groups.AddGroup(key, name, def);
            SchemixRelease(def);
            if (k > 0) return k;
            if (!before) {
                NELGroup* g = m_groups.FindByKey(k);
                added.push_back(g);
                // An attached log gets the group before any of its values.
                if (m_file) WriteGroup(g);
            }
            // Keys in memory can differ from those in the file: if -2 is taken and the group gets
            // -5, table[2] is -5 and value chunks with key 2 go there.
            table[-key] = k;
        } else if (key > 0) {
            // The range test must come first, as the key is used as an index. A value without an
            // earlier definition chunk is refused.
            if (key >= kFileKeys || table[key] == 0) return SCX_NEL_NOT_FOUND;
            NELGroup* g = m_groups.FindByKey(table[key]);
            if (!g) return SCX_NEL_NOT_FOUND;
            // Clears what the previous record left, so bytes the reader does not fill are zero.
            std::memset(work.data(), 0, work.size());
            if (int e = SchemixReadDataStream(in, g->GetDefinition(), work.data(), work.size())) return e;
            if (int e = AddValue(g->GetKey(), work.data())) return e;
        } else {
            // The four texts are packed one after another, terminators included, and parts points
            // at the start of each.
            char texts[kMaxRelationText];
            size_t n = 0;
            const char* parts[4];
            for (int part = 0; part < 4; ++part) {
                parts[part] = texts + n;
                for (;;) {
                    int b = in.ReadByte();
                    if (b < 0 || n == sizeof texts) return SCX_IO;
                    texts[n++] = char(b);
                    if (b == 0) break;
                }
            }
            if (int e = AddRelation(parts[0], parts[1], parts[2], parts[3])) return e;
        }
    }
}

// Reads from the stream's current position and merges into what the object already holds. On an
// error the groups, values and relations in memory are returned to their former state.
int NEL::Load(FILE* stream, uint32_t alignment) {
    if (!stream) return SCX_INVALID_ARGUMENT;
    MsgFileStream in(stream);
    uint8_t head[8] = {};
    if (in.Read(head, 4) < 4 || std::memcmp(head, kHeader, 4) != 0) return SCX_NEL_NOT_NEL;
    if (in.Read(head + 4, 4) < 4 || std::memcmp(head + 4, kHeader + 4, 4) != 0) return SCX_NEL_VERSION;

    // What the object holds now, so that a failed load can take back exactly what it added.
    const int nextKey = m_groups.m_nextKey;
    const size_t relations = m_relations.Count();
    // Values are inserted by time, so new ones can end up anywhere in a list. Remembering the old
    // nodes themselves is what allows them to be told apart.
    std::vector<std::pair<NELGroup*, std::unordered_set<NELValueNode*>>> held;
    for (NELGroupNode* n = m_groups.First(); n; n = n->next) {
        std::unordered_set<NELValueNode*> nodes;
        for (NELValueNode* v = n->data->GetValues().First(); v; v = v->next) nodes.insert(v);
        held.emplace_back(n->data, std::move(nodes));
    }
    std::vector<NELGroup*> added;
    const int e = loadChunks(in, alignment, added);
    if (e == SCX_OK) return SCX_OK;

    while (m_relations.Count() > relations) m_relations.RemoveLast();
    // The new relations are already gone at this point; they could have pointed at the groups
    // deleted here.
    for (NELGroup* g : added) {
        for (NELGroupNode* n = m_groups.First(); n; n = n->next) {
            if (n->data == g) {
                m_groups.unlink(n);
                break;
            }
        }
        delete g;
    }
    for (auto& [g, nodes] : held) {
        for (NELValueNode* v = g->GetValues().First(); v;) {
            // Saved before Remove deletes the node.
            NELValueNode* next = v->next;
            if (!nodes.count(v)) g->GetValues().Remove(v);
            v = next;
        }
    }
    m_groups.m_nextKey = nextKey;
    m_groups.m_current = nullptr;
    return e;
}

int NEL::Load(const char* path, uint32_t alignment) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return SCX_NEL_PATH;
    int e = Load(f, alignment);
    std::fclose(f);
    return e;
}
