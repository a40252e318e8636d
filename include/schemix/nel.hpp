// Named-value files (NEL): an append-only log of time-stamped records of several named types, with relations.
//
// File layout (numbers big-endian): 'N' 'E' 'L' 0, u32 0x01010100, then chunks
//   '[' i32 key, u32 length ']' payload
// key < 0  group: the group's name and zero byte, then its definition encoding
//          (length = name length + 1 + record size; readers do not use it)
// key > 0  value of the group whose key is -key: the record encoding
//          (length = the record size)
// key 0    relation: four zero-terminated texts (group, field path, group, field path)
// Each group's layout has a top-level double "Time" of purpose Gps at offset 0;
// values are kept sorted by it.
//
// The classes own what they hold and are not copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "schemix/msgfmt.hpp"

class MsgFileStream;

/// A value: one record as the caller lays it out; its first 8 bytes are the time (a double).
typedef void NELValue;

/// A node of the value list: {previous, next, data} and the bytes held.
struct NELValueNode {
    NELValueNode* previous;
    NELValueNode* next;
    void* data;
    size_t size;  ///< the record size, or more when String_t texts run past it
};

/// Doubly linked list of values (owned copies), sorted by time.
class SCHEMIX_API NELValueList {
public:
    NELValueList() = default;
    ~NELValueList();
    NELValueList(const NELValueList&) = delete;
    NELValueList& operator=(const NELValueList&) = delete;

    NELValueNode* First() const { return m_first; }
    NELValueNode* Last() const { return m_last; }
    size_t Count() const { return m_count; }
    /// Inserts a node after `after` (NULL: first).
    void InsertAfter(NELValueNode* after, NELValueNode* node);
    /// Unlinks a node and frees it with its data.
    void Remove(NELValueNode* node);
    void RemoveAll();

private:
    NELValueNode* m_first = nullptr;
    NELValueNode* m_last = nullptr;
    size_t m_count = 0;
};

/// A named type: key (0 or below), name, layout and values.
class SCHEMIX_API NELGroup {
public:
    /// Copies the name and the definition; a positive key is negated.
    NELGroup(int key, const char* name, const msgfmt* definition);
    ~NELGroup();
    NELGroup(const NELGroup&) = delete;
    NELGroup& operator=(const NELGroup&) = delete;

    int GetKey() const { return m_key; }
    const char* GetName() const { return m_name; }
    const msgfmt* GetDefinition() const { return m_definition; }
    /// The definition's record size.
    uint32_t GetDataSize() const { return m_definition ? m_definition->size : 0; }
    NELValueList& GetValues() { return m_values; }
    const NELValueList& GetValues() const { return m_values; }
    /// True when the name and definition copies could be made.
    bool IsValid() const { return m_name && m_definition; }

    /// Adds a copy of the value in time order: after the last value of an earlier
    /// time, before values of the same or a later time. The copy holds the record
    /// size bytes and any String_t text that runs past them. 0 or 29.
    int AddValue(const NELValue* value);
    /// The same for a value of `length` readable bytes (17 when the record or a text
    /// would pass them).
    int AddValue(const NELValue* value, size_t length);
    void RemoveValues() { m_values.RemoveAll(); }

private:
    friend class NEL;
    friend class NELGroupList;
    int m_key;
    char* m_name = nullptr;
    msgfmt* m_definition = nullptr;
    NELValueList m_values;
};

struct NELGroupNode {
    NELGroupNode* previous;
    NELGroupNode* next;
    NELGroup* data;
};

/// Doubly linked list of groups with a current position and the next automatic key.
class SCHEMIX_API NELGroupList {
public:
    NELGroupList() = default;
    ~NELGroupList();
    NELGroupList(const NELGroupList&) = delete;
    NELGroupList& operator=(const NELGroupList&) = delete;

    /// AddGroup(0, name, definition).
    int AddGroup(const char* name, const msgfmt* definition);
    /// Adds a group or finds the same one: its key (negative) or an error (31
    /// conflicting definition, printed as "Conflict: <name>"; 33 no Gps "Time"
    /// double at offset 0; 29 no memory; 12 bad arguments).
    int AddGroup(int key, const char* name, const msgfmt* definition);
    NELGroup* FindByKey(int key);
    NELGroup* FindByName(const char* name);
    /// Empties the list; with true the groups are destroyed too.
    void RemoveAll(bool destroyGroups);

    NELGroupNode* First() const { return m_first; }
    NELGroupNode* Last() const { return m_last; }
    size_t Count() const { return m_count; }
    int NextKey() const { return m_nextKey; }

private:
    friend class NEL;
    void append(NELGroup* g);
    void unlink(NELGroupNode* n);
    NELGroupNode* m_first = nullptr;
    NELGroupNode* m_last = nullptr;
    NELGroupNode* m_current = nullptr;
    size_t m_count = 0;
    int m_nextKey = 0;
};

/// A link between a field of one group and a field of another.
struct SCHEMIX_API NELRelation {
    NELGroup* group1 = nullptr;
    msguser field1{};
    char* path1 = nullptr;
    NELGroup* group2 = nullptr;
    msguser field2{};
    char* path2 = nullptr;

    NELRelation() = default;
    ~NELRelation();
    NELRelation(const NELRelation&) = delete;
    NELRelation& operator=(const NELRelation&) = delete;
};

struct NELRelationNode {
    NELRelationNode* previous;
    NELRelationNode* next;
    NELRelation* data;
};

class SCHEMIX_API NELRelationList {
public:
    NELRelationList() = default;
    ~NELRelationList() { RemoveAll(); }
    NELRelationList(const NELRelationList&) = delete;
    NELRelationList& operator=(const NELRelationList&) = delete;

    void Append(NELRelation* relation);
    void RemoveLast();
    void RemoveAll();
    NELRelationNode* First() const { return m_first; }
    NELRelationNode* Last() const { return m_last; }
    size_t Count() const { return m_count; }

private:
    NELRelationNode* m_first = nullptr;
    NELRelationNode* m_last = nullptr;
    size_t m_count = 0;
};

/// Iterators: a list and a current node, both empty after construction.
class SCHEMIX_API NELGroupIterator {
public:
    NELGroupIterator() = default;
    explicit NELGroupIterator(const NELGroupList& list) : m_list(&list) {}
    NELGroup* First();
    NELGroup* Next();
    NELGroup* Current() const { return m_node ? m_node->data : nullptr; }

private:
    const NELGroupList* m_list = nullptr;
    NELGroupNode* m_node = nullptr;
};

class SCHEMIX_API NELValueIterator {
public:
    NELValueIterator() = default;
    explicit NELValueIterator(const NELValueList& list) : m_list(&list) {}
    NELValue* First();
    NELValue* Next();
    NELValue* Current() const { return m_node ? m_node->data : nullptr; }

private:
    const NELValueList* m_list = nullptr;
    NELValueNode* m_node = nullptr;
};

class SCHEMIX_API NELRelationIterator {
public:
    NELRelationIterator() = default;
    explicit NELRelationIterator(const NELRelationList& list) : m_list(&list) {}
    NELRelation* First();
    NELRelation* Next();
    NELRelation* Current() const { return m_node ? m_node->data : nullptr; }

private:
    const NELRelationList* m_list = nullptr;
    NELRelationNode* m_node = nullptr;
};

/// The named-value store with its optional attached log file.
class SCHEMIX_API NEL {
public:
    NEL();
    /// Detaches the file (without closing it) and destroys groups, values and relations.
    virtual ~NEL();
    NEL(const NEL&) = delete;
    NEL& operator=(const NEL&) = delete;

    /// Finds the group (32), adds the value (29), writes it to the attached file.
    virtual int AddValue(int key, NELValue* value);
    virtual int AddValue(const char* name, NELValue* value);

    /// Detaches the current file (not closed) and attaches the new one (NULL: none),
    /// positioned at its end; an empty file gets the header. A non-empty file whose
    /// header can be read and is not a NEL header is not attached (27 or 28).
    int SetFILE(FILE* stream);
    FILE* GetFILE() const { return m_file; }
    /// Adds a type and writes its group chunk: the key (negative) or an error
    /// (20 when the chunk could not be written; the group stays in memory).
    int AddType(const char* name, const msgfmt* definition);
    int AddRelation(const char* group1, const char* path1, const char* group2, const char* path2);

    NELGroup* FindByKey(int key) { return m_groups.FindByKey(key); }
    NELGroup* FindByName(const char* name) { return m_groups.FindByName(name); }
    NELGroupList& GetGroups() { return m_groups; }
    NELRelationList& GetRelations() { return m_relations; }

    /// Empties the value list of every group.
    void RemoveValues();
    /// Empty the group list and restart automatic keys; the groups stay alive
    /// (pointers obtained earlier stay valid) until the object is destroyed.
    void RemoveAll();
    void Reset() { RemoveAll(); }

    /// Writes every group with its values, then the relations, at the end of the
    /// stream; the file attached before stays attached afterwards.
    int Save(FILE* stream);
    int Save(const char* path);
    /// Reads a file, fitting the stored layouts to the alignment. On failure
    /// nothing the object held before is lost and nothing of the file is kept.
    int Load(FILE* stream, uint32_t alignment);
    int Load(const char* path, uint32_t alignment);

protected:
    /// Write one chunk to the attached file: 0 without a file, 12 NULL argument, 20 write error.
    int WriteGroup(NELGroup* group);
    int WriteValue(NELGroup* group, NELValue* value);

private:
    int writeValue(NELGroup* group, const void* data, size_t size);
    int finishWrite();
    int loadChunks(MsgFileStream& in, uint32_t alignment, std::vector<NELGroup*>& added);

    FILE* m_file = nullptr;
    MsgFileStream* m_stream = nullptr;
    NELGroupList m_groups;
    NELRelationList m_relations;
    std::vector<NELGroup*> m_retired;  // groups taken out of the list by RemoveAll
};
