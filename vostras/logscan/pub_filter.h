// The publication filter of the log-to-SQL translator: which subscribe-by
// and pass-subscription records reach the statement stream. The caller
// gives it as text, "id[:name,name...];id...", an entry per publication
// with the subscription values it wants (none listed: every value). The
// list is cut from a private copy; the caller's text is never written.
#pragma once
#include <cstddef>
#include <cstdint>

struct ColumnValue;

class LogPubFilter {
public:
    LogPubFilter() = default;
    ~LogPubFilter() { clear(); }
    LogPubFilter(const LogPubFilter&) = delete;
    LogPubFilter& operator=(const LogPubFilter&) = delete;

    // Entries are parted by ";"; each is a decimal publication id (blanks
    // around it allowed), optionally ":" and names parted by ","; blanks
    // around a name are dropped, empty names and entries without an id
    // are left out. Null or empty text: no list. 1, or 0 when memory is
    // short (the filter is then empty).
    [[nodiscard]] int parse(const char* text);
    void clear();
    bool empty() const { return count_ == 0; }
    uint32_t entryCount() const { return count_; }

    // An empty list takes everything. Otherwise an entry for the
    // publication is needed and, unless it lists no names, one of its
    // names must equal (without regard to case) one of the comma-parted
    // parts of the value (blanks around a part dropped); a NULL value
    // matches no name, and an empty value of kind 12, 13 or 14 is refused.
    bool accepts(uint8_t kind, int32_t publication, const ColumnValue* value) const;

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);

private:
    struct Entry {
        int32_t publication;
        uint32_t first_name;  // in names_
        uint32_t name_count;
    };
    char* text_ = nullptr;  // the private copy the names point into
    Entry* entries_ = nullptr;
    uint32_t count_ = 0;
    const char** names_ = nullptr;
    uint32_t name_total_ = 0;
};
