#pragma once
// A cursor over a JSON text for the documents we write ourselves (caches, converted packages): it
// builds the same values the library's parser builds, several times faster, and lets a caller read
// a document straight into its records, member by member, without a tree of the whole text.
// Whatever it does not take (a syntax error, a number beyond 64 bits or a real out of range, a bad
// escape, ill-formed UTF-8, a byte order mark) makes it answer false: the caller then reads the
// text the library's way, which accepts or refuses it as it always did. Nesting is bounded by the
// caller before it runs (jsonNestingWithin).
#include "core/json/json.h"

#include <QString>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace qn {

// No '[' or '{' deeper than maxDepth (strings skipped).
bool jsonNestingWithin(const char* text, qsizetype size, int maxDepth);

// What a member reader that takes one kind of token did with the next value.
enum class TextRead { taken, notTaken, failed };

class JsonTextReader {
public:
    JsonTextReader(const char* text, qsizetype size) : _p(text), _end(text + size) {}

    // The whole text is one value (with white space around it).
    bool document(Json& out);
    bool value(Json& out);
    // Past the next value, checked as value() checks it, building nothing.
    bool skipValue();

    // The next token starts with c (white space skipped).
    bool next(char c) {
        skipSpace();
        return _p < _end && *_p == c;
    }
    // Only white space is left.
    bool finished() {
        skipSpace();
        return _p == _end;
    }
    // null, consumed.
    bool null();
    // Whether the next `size` bytes are ones `same` accepts; nothing consumed.
    template <typename F>
    bool nextIs(std::size_t size, F&& same) {
        skipSpace();
        return size != 0 && std::size_t(_end - _p) >= size && same(std::string_view(_p, size));
    }
    // A string, consumed; the bytes it stands for. The view lives until the next read.
    bool string(std::string_view& out);
    bool string(QString& out);
    // string(QString&) hands out one shared copy of a short text seen shortly before (a list of
    // thousands of records repeats its types, countries and keys): equal values, less memory.
    void shareTexts() { _share = true; }

    // At a '[': about how many elements the array holds (one more than its commas, strings
    // skipped; the text is not checked), for reserving room before reading it.
    qsizetype elementCountHint() const;

    // An object member by member: onMember(std::string_view key) is called before each value and
    // must read the value (or answer false, which ends the read). Duplicate names are the
    // caller's to notice.
    template <typename F>
    bool object(F&& onMember) {
        if (!next('{')) return false;
        ++_p;
        if (next('}')) {
            ++_p;
            return true;
        }
        for (;;) {
            std::string_view key;
            if (!next('"') || !string(key)) return false;
            // An escaped name lives in the scratch buffer, which the value may reuse.
            std::string escapedName;
            if (_escaped) key = escapedName.assign(key);
            if (!next(':')) return false;
            ++_p;
            skipSpace();
            if (!onMember(key)) return false;
            if (next('}')) {
                ++_p;
                return true;
            }
            if (!next(',')) return false;
            ++_p;
        }
    }

    // An array element by element: onElement() must read each value.
    template <typename F>
    bool array(F&& onElement) {
        if (!next('[')) return false;
        ++_p;
        if (next(']')) {
            ++_p;
            return true;
        }
        for (;;) {
            skipSpace();
            if (!onElement()) return false;
            if (next(']')) {
                ++_p;
                return true;
            }
            if (!next(',')) return false;
            ++_p;
        }
    }

private:
    const char* _p;
    const char* _end;
    std::string _scratch;  // an escaped string's bytes
    bool _escaped = false;  // the last string() view is into _scratch
    bool _share = false;
    struct Recent {
        std::string bytes;
        QString text;
    };
    std::unique_ptr<Recent[]> _recent;  // direct-mapped by a hash of the bytes

    void skipSpace() {
        while (_p < _end && (*_p == ' ' || *_p == '\n' || *_p == '\r' || *_p == '\t')) ++_p;
    }
    bool literal(std::string_view word);
    bool number(Json* out);
    bool hex4(const char* p, char32_t& unit) const;
    // The raw run up to the closing quote or first escape; then the decoded text into _scratch.
    bool stringInto(std::string& out);
};

} // namespace qn
