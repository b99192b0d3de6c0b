#include "media-library/CVNILibraryDocument.h"

#include <QFile>
#include <QTimeZone>

#include <expat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace cvni_detail {

// Joined: a text held as its folder (a number in the document's folder table, 4 bytes at s) and the rest after it.
// HexID: a text of 16 upper-case hexadecimal digits held as its number in u.
enum class ValueType : uint8_t { Invalid, String, Integer, Unsigned, Real, Bool, Date, Data, Other, Joined, HexID };

inline bool isText(ValueType t) {
    return t == ValueType::String || t == ValueType::Joined || t == ValueType::HexID;
}

// The texts of kLongText bytes or more carry their size in the 4 bytes before them, the others in their entry.
constexpr uint32_t kLongText = 255;

// 12 bytes per value, unaligned: the text lives in the document's pool, the number or the text's address in the
// payload.
struct LibraryEntry {
    // No initializers, so that the arena's blocks stay untouched until used: a value starts as LibraryEntry{}.
    uint16_t key;
    ValueType type;
    uint8_t shortSize;
    unsigned char payload[8];

    template <class T> T get() const {
        static_assert(sizeof(T) == sizeof(payload));
        T v;
        std::memcpy(&v, payload, sizeof(v));
        return v;
    }
    template <class T> void set(T v) {
        static_assert(sizeof(T) == sizeof(payload));
        std::memcpy(payload, &v, sizeof(v));
    }
    qint64 i() const { return get<qint64>(); }
    quint64 u() const { return get<quint64>(); }
    double d() const { return get<double>(); }
    const char* s() const { return get<const char*>(); }
    uint32_t size() const {
        if (shortSize < kLongText)
            return shortSize;
        uint32_t n;
        std::memcpy(&n, s() - sizeof(n), sizeof(n));
        return n;
    }
    // A text stored by allocateText() with this size.
    void setText(const char* p, size_t size) {
        set(p);
        shortSize = uint8_t(std::min<size_t>(size, kLongText));
    }
};
static_assert(sizeof(LibraryEntry) == 12 && std::is_trivially_default_constructible_v<LibraryEntry>);

} // namespace cvni_detail

using cvni_detail::kLongText;
using cvni_detail::LibraryEntry;
using cvni_detail::ValueType;

namespace {

constexpr uint16_t kIgnoredKey = 0xffff;
constexpr uint32_t kNoIDList = 0xffffffffu;

constexpr std::array<const char*, size_t(CVNILibraryKey::KnownCount)> kKnownKeys = {"Date",
                                                                                    "Music Folder",
                                                                                    "Tracks",
                                                                                    "Playlists",
                                                                                    "Track ID",
                                                                                    "Persistent ID",
                                                                                    "Location",
                                                                                    "Name",
                                                                                    "Album",
                                                                                    "Artist",
                                                                                    "Album Artist",
                                                                                    "Composer",
                                                                                    "Total Time",
                                                                                    "Track Number",
                                                                                    "Track Count",
                                                                                    "BPM",
                                                                                    "Artwork Count",
                                                                                    "Track Type",
                                                                                    "Podcast",
                                                                                    "iTunesU",
                                                                                    "Has Video",
                                                                                    "Music Video",
                                                                                    "TV Show",
                                                                                    "Playlist Persistent ID",
                                                                                    "Parent Persistent ID",
                                                                                    "Folder",
                                                                                    "Visible",
                                                                                    "Smart Info",
                                                                                    "Playlist Items",
                                                                                    "Music",
                                                                                    "Movies",
                                                                                    "TV Shows",
                                                                                    "Podcasts",
                                                                                    "Books"};

// Blocks that never move, so entries and text can be referred to by pointer and a growing library is never
// copied wholesale. The first block is sized to the input and each further one doubles, up to the largest, so a
// small file holds little; blocks are not zero-filled, every byte handed out is written before it is read.
template <class T> class BlockArena {
public:
    explicit BlockArena(size_t maxBlock, size_t minBlock)
        : m_maxBlock(maxBlock), m_minBlock(minBlock), m_next(minBlock) {}
    // The first block's size for an input of about this many elements.
    void expect(size_t n) { m_next = std::clamp(n, m_minBlock, m_maxBlock); }
    T* allocate(size_t n) {
        if (n > m_maxBlock / 4) {
            m_blocks.push_back(std::make_unique_for_overwrite<T[]>(n));
            m_bytes += n * sizeof(T);
            return m_blocks.back().get();
        }
        if (!m_current || m_used + n > m_capacity) {
            m_capacity = std::max(n, m_next);
            m_next = std::min(m_maxBlock, m_next * 2);
            m_blocks.push_back(std::make_unique_for_overwrite<T[]>(m_capacity));
            m_bytes += m_capacity * sizeof(T);
            m_current = m_blocks.back().get();
            m_used = 0;
        }
        T* p = m_current + m_used;
        m_used += n;
        return p;
    }
    size_t bytes() const { return m_bytes; }

private:
    size_t m_maxBlock;
    size_t m_minBlock;
    size_t m_next;
    std::vector<std::unique_ptr<T[]>> m_blocks;
    T* m_current = nullptr;
    size_t m_capacity = 0;
    size_t m_used = 0;
    size_t m_bytes = 0;
};

struct Record {
    const LibraryEntry* entries = nullptr;
    uint32_t count = 0;
    uint32_t idList = kNoIDList;
};

struct TrackRef {
    uint32_t record;
    uint32_t keySize;
    const char* key;
};

struct IDList {
    std::unique_ptr<int32_t[]> narrow; // when every number fits
    std::unique_ptr<qint64[]> wide;
    size_t count = 0;
};

// The persistent identifiers' form: 16 upper-case hexadecimal digits, which a 64-bit number holds exactly.
std::optional<quint64> hexIDOf(std::string_view t) {
    if (t.size() != 16)
        return std::nullopt;
    quint64 v = 0;
    for (const char c : t) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            return std::nullopt;
        v = (v << 4) | quint64(digit);
    }
    return v;
}

QString hexIDText(quint64 v) {
    char digits[16];
    for (int i = 15; i >= 0; --i, v >>= 4)
        digits[i] = "0123456789ABCDEF"[v & 0xf];
    return QString::fromLatin1(digits, 16);
}

// "2024-05-01T12:30:00Z"
std::optional<qint64> parseDate(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\n' || t.front() == '\t' || t.front() == '\r'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\t' || t.back() == '\r'))
        t.remove_suffix(1);
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
        return std::nullopt;
    auto num = [&](size_t at, size_t len, int& out) {
        auto r = std::from_chars(t.data() + at, t.data() + at + len, out);
        return r.ec == std::errc() && r.ptr == t.data() + at + len;
    };
    int y, mo, d, h, mi, s;
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, s))
        return std::nullopt;
    const QDate date(y, mo, d);
    if (!date.isValid() || h > 23 || mi > 59 || s > 60)
        return std::nullopt;
    return (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400 + h * 3600 + mi * 60 + s;
}

} // namespace

const QString CVNILibraryDocument::kErrorDomain = QStringLiteral("CVNILibraryDocumentErrorDomain");

uint64_t load64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Whether the `n` bytes at `a` and at `b` are the same. Inline, eight bytes at a time: the texts of a library are
// short, and calling out to compare them costs more than comparing them.
bool sameBytes(const char* a, const char* b, size_t n) {
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8)
            if (load64(a + i) != load64(b + i))
                return false;
        return load64(a + n - 8) == load64(b + n - 8);
    }
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sameBytes(a.data(), b.data(), a.size());
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Texts held once, by their text: open addressing over the texts' hashes, so that a lookup reads one slot (and the
// text only when the hash matches) instead of following a chain of nodes.
template <class V> class TextTable {
public:
    static uint64_t hash(std::string_view t) {
        // Eight bytes at a time, each word mixed in by a multiplication, and the whole mixed once more at the end.
        uint64_t h = 0x9e3779b97f4a7c15ull ^ t.size();
        size_t i = 0;
        for (; i + 8 <= t.size(); i += 8)
            h = std::rotl((h ^ load64(t.data() + i)) * 0xbf58476d1ce4e5b9ull, 31);
        uint64_t rest = 0;
        if (i < t.size())
            std::memcpy(&rest, t.data() + i, t.size() - i);
        h = (h ^ rest) * 0x94d049bb133111ebull;
        return h ^ (h >> 29);
    }
    // The value held for `t`, or null.
    const V* find(std::string_view t, uint64_t h) const {
        if (m_slots.empty())
            return nullptr;
        for (size_t i = size_t(h) & m_mask;; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (!slot.text)
                return nullptr;
            if (slot.hash == uint32_t(h) && slot.size == t.size() && sameBytes(slot.text, t.data(), t.size()))
                return &slot.value;
        }
    }
    // `t` must stay where it is for as long as the table; it is not held yet.
    void insert(std::string_view t, uint64_t h, V value) {
        if ((m_used + 1) * 2 > m_slots.size())
            grow();
        size_t i = size_t(h) & m_mask;
        while (m_slots[i].text)
            i = (i + 1) & m_mask;
        m_slots[i] = {t.data() ? t.data() : "", uint32_t(t.size()), uint32_t(h), value};
        ++m_used;
    }

private:
    struct Slot {
        const char* text = nullptr; // none: the slot is free
        uint32_t size = 0;
        uint32_t hash = 0; // the lower half of the text's hash
        V value{};
    };
    void grow() {
        std::vector<Slot> old = std::move(m_slots);
        m_slots.assign(std::max<size_t>(64, old.size() * 2), Slot{});
        m_mask = m_slots.size() - 1;
        m_used = 0;
        for (const Slot& slot : old)
            if (slot.text)
                insert(std::string_view(slot.text, slot.size), hash(std::string_view(slot.text, slot.size)),
                       slot.value);
    }
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    size_t m_used = 0;
};

struct CVNILibraryDocument::Storage {
    std::deque<std::string> keyNames;
    std::unordered_map<std::string_view, uint16_t> keyIds;
    BlockArena<LibraryEntry> entries{32768, 64};
    BlockArena<char> text{1 << 20, 1024};
    std::vector<Record> records{1}; // 0 is the root
    std::vector<TrackRef> tracks;
    std::vector<uint32_t> playlists;
    std::vector<IDList> idLists;
    bool hasTracks = false;
    bool hasPlaylists = false;

    // The values of these keys repeat from track to track: each distinct text is held once.
    std::vector<bool> sharedTextKeys;
    TextTable<const char*> sharedTexts;
    // The last text of each shared key: a track's kind, or an album's tracks in a row, is the one before.
    std::vector<std::string_view> lastSharedText;
    // The folders of the tracks' locations, each held once.
    std::vector<std::string_view> folders;
    TextTable<uint32_t> folderIds;
    uint32_t lastFolder = 0xffffffffu;

    Storage() {
        for (const char* k : kKnownKeys)
            intern(k, 0);
        for (CVNILibraryKey k : {CVNILibraryKey::Artist, CVNILibraryKey::Album, CVNILibraryKey::AlbumArtist,
                                 CVNILibraryKey::Composer, CVNILibraryKey::TrackType})
            markShared(uint16_t(k));
    }
    // What only the reading needs is let go once the file is read.
    void finishReading() {
        sharedTexts = {};
        folderIds = {};
        lastSharedText = {};
    }
    void markShared(uint16_t key) {
        if (sharedTextKeys.size() <= key)
            sharedTextKeys.resize(size_t(key) + 1, false);
        sharedTextKeys[key] = true;
    }

    // Sizes the first blocks for an input of this many bytes: a value takes 12 bytes of entry for at least about
    // 20 bytes of XML ("<key>a</key><true/>"), and text is never longer than the input.
    void expectInput(qint64 bytes) {
        const auto n = size_t(std::max<qint64>(bytes, 0));
        entries.expect(n / 20);
        text.expect(n);
    }

    uint16_t intern(std::string_view name, int limit, bool knownOnly = false) {
        auto it = keyIds.find(name);
        if (it != keyIds.end())
            return it->second;
        if (knownOnly)
            return kIgnoredKey;
        // Identifiers are 16 bits and the last one means "ignored": past that, keys are dropped, never aliased.
        const size_t most = limit > 0 ? std::min<size_t>(size_t(limit), kIgnoredKey) : kIgnoredKey;
        if (keyNames.size() >= most)
            return kIgnoredKey;
        keyNames.emplace_back(name);
        const auto id = uint16_t(keyNames.size() - 1);
        keyIds.emplace(keyNames.back(), id);
        if (name == "Genre" || name == "Kind")
            markShared(id);
        return id;
    }
    int keyId(const QString& key) const {
        const QByteArray utf8 = key.toUtf8();
        auto it = keyIds.find(std::string_view(utf8.constData(), size_t(utf8.size())));
        return it == keyIds.end() ? -1 : it->second;
    }
    // Room for a text of this size, its size before it when it is long.
    char* allocateText(size_t size) {
        if (size < kLongText)
            return text.allocate(size);
        char* p = text.allocate(sizeof(uint32_t) + size);
        const auto n = uint32_t(size);
        std::memcpy(p, &n, sizeof(n));
        return p + sizeof(n);
    }
    const char* storeText(std::string_view t) {
        if (t.empty())
            return "";
        char* p = allocateText(t.size());
        std::memcpy(p, t.data(), t.size());
        return p;
    }
    const char* storeText(const std::string& t, uint16_t key) {
        if (t.empty() || key >= sharedTextKeys.size() || !sharedTextKeys[key])
            return storeText(t);
        if (lastSharedText.size() <= key)
            lastSharedText.resize(size_t(key) + 1);
        std::string_view& last = lastSharedText[key];
        if (sameText(last, t))
            return last.data();
        const uint64_t h = TextTable<const char*>::hash(t);
        const char* held = nullptr;
        if (const char* const* found = sharedTexts.find(t, h)) {
            held = *found;
        } else {
            held = storeText(t);
            sharedTexts.insert(std::string_view(held, t.size()), h, held);
        }
        last = std::string_view(held, t.size());
        return held;
    }
    // A location as a folder's number and the rest of its path; false when it has no folder worth sharing. The
    // folder is the one above the file's own (an artist's, holding the albums' folders), which many tracks share
    // even where each album has only a few of them.
    bool storeLocation(const std::string& t, LibraryEntry& e) {
        constexpr size_t kShortestFolder = 8;
        const size_t last = t.rfind('/');
        if (last == std::string::npos || folders.size() >= 0xfffffff0u)
            return false;
        const size_t above = last > 0 ? t.rfind('/', last - 1) : std::string::npos;
        const size_t end = above != std::string::npos && above + 1 >= kShortestFolder ? above + 1 : last + 1;
        if (end < kShortestFolder)
            return false;
        const std::string_view folder(t.data(), end);
        uint32_t id = lastFolder;
        if (id >= folders.size() || !sameText(folders[id], folder)) {
            const uint64_t h = TextTable<uint32_t>::hash(folder);
            if (const uint32_t* found = folderIds.find(folder, h)) {
                id = *found;
            } else {
                const std::string_view held(storeText(folder), folder.size());
                folders.push_back(held);
                id = uint32_t(folders.size() - 1);
                folderIds.insert(held, h, id);
            }
            lastFolder = id;
        }
        const size_t rest = t.size() - folder.size();
        char* p = allocateText(sizeof(id) + rest);
        std::memcpy(p, &id, sizeof(id));
        std::memcpy(p + sizeof(id), t.data() + folder.size(), rest);
        e.type = ValueType::Joined;
        e.setText(p, sizeof(id) + rest);
        return true;
    }
    QString textOf(const LibraryEntry& e) const {
        switch (e.type) {
        case ValueType::Joined:
            return QString::fromUtf8(utf8Of(e));
        case ValueType::HexID:
            return hexIDText(e.u());
        default:
            return QString::fromUtf8(e.s(), qsizetype(e.size()));
        }
    }
    QByteArray utf8Of(const LibraryEntry& e) const {
        switch (e.type) {
        case ValueType::Joined: {
            uint32_t id;
            std::memcpy(&id, e.s(), sizeof(id));
            const std::string_view folder = folders[id];
            const size_t rest = e.size() - sizeof(id);
            QByteArray utf8;
            utf8.reserve(qsizetype(folder.size() + rest));
            utf8.append(folder.data(), qsizetype(folder.size()));
            utf8.append(e.s() + sizeof(id), qsizetype(rest));
            return utf8;
        }
        case ValueType::HexID:
            return hexIDText(e.u()).toLatin1();
        default:
            return QByteArray(e.s(), qsizetype(e.size()));
        }
    }
    uint32_t storeRecord(const std::vector<LibraryEntry>& scratch, uint32_t idList = kNoIDList) {
        records.push_back(makeRecord(scratch, idList));
        return uint32_t(records.size() - 1);
    }
    Record makeRecord(const std::vector<LibraryEntry>& scratch, uint32_t idList = kNoIDList) {
        Record r;
        r.count = uint32_t(scratch.size());
        r.idList = idList;
        if (!scratch.empty()) {
            LibraryEntry* p = entries.allocate(scratch.size());
            std::memcpy(static_cast<void*>(p), scratch.data(), scratch.size() * sizeof(LibraryEntry));
            r.entries = p;
        }
        return r;
    }
};

namespace {

// The bytes that pass as they are: ASCII that XML allows.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (int b = 0x20; b < 0x80; ++b)
        plain[size_t(b)] = true;
    plain['\t'] = plain['\n'] = plain['\r'] = true;
    return plain;
}();

// Passes valid UTF-8 through and replaces each invalid sequence, and each character XML forbids, by U+FFFD.
// Keeps an unfinished sequence across chunk boundaries.
class Utf8Sanitizer {
public:
    // At most this many bytes come out of `size` bytes in (each byte may become a replacement, and so may a
    // sequence left unfinished by the chunk before).
    static size_t mostOut(size_t size) { return 3 * size + 8; }
    // The most bytes carry() puts before a chunk.
    static constexpr size_t kMostCarried = 3;

    // Puts the bytes of a sequence the chunk before left unfinished at `out`, so that the next chunk, read after
    // them, completes it; returns their number.
    size_t carry(char* out) {
        const size_t n = m_need != 0 ? size_t(m_len) : 0;
        std::memcpy(out, m_seq, n);
        m_need = 0;
        m_len = 0;
        return n;
    }

    // The same as process() and finish(), in place: `buffer` holds `size` bytes (what carry() put first, then
    // the chunk) and has room for mostOut(size). Valid text, nearly always all of it, is only looked at; from
    // the first byte that must be replaced on, the rest is copied aside and made valid back into the buffer.
    // Returns the length to parse; a sequence the chunk leaves unfinished is held back for the next one.
    size_t processInPlace(char* buffer, size_t size, bool last) {
        const auto* in = reinterpret_cast<const unsigned char*>(buffer);
        size_t i = 0;
        for (;;) {
            i = skipPlain(in, i, size);
            if (i >= size)
                return size;
            const int need = sequenceLength(in[i]);
            if (need == 0)
                break;
            if (i + size_t(need) >= size) {
                // Unfinished here: held back when what there is of it is right, and more is to come.
                if (last || !validPrefix(in + i, size - i))
                    break;
                m_len = int(size - i);
                std::memcpy(m_seq, in + i, size_t(m_len));
                m_need = need + 1 - m_len;
                return i;
            }
            if (!validPrefix(in + i, size_t(need) + 1) || forbidden(in + i, need))
                break;
            i += size_t(need) + 1;
        }
        m_aside.assign(buffer + i, buffer + size);
        size_t length = i + process(m_aside.data(), m_aside.size(), buffer + i);
        if (last)
            length += finish(buffer + length);
        return length;
    }

    // Writes the passed and replaced text to `out` (room for mostOut(size)); returns its length.
    size_t process(const char* data, size_t size, char* out) {
        char* const start = out;
        const auto* in = reinterpret_cast<const unsigned char*>(data);
        size_t i = 0;
        while (i < size) {
            if (m_need == 0) {
                // Most of a library is plain ASCII: a run of it is copied whole.
                const size_t run = skipPlain(in, i, size);
                if (run > i) {
                    std::memcpy(out, in + i, run - i);
                    out += run - i;
                    i = run;
                    continue;
                }
                const unsigned char b = in[i++];
                if (b < 0x80)
                    out = replacement(out);
                else if (b >= 0xc2 && b <= 0xdf)
                    begin(b, 1);
                else if (b >= 0xe0 && b <= 0xef)
                    begin(b, 2);
                else if (b >= 0xf0 && b <= 0xf4)
                    begin(b, 3);
                else
                    out = replacement(out);
                continue;
            }
            const unsigned char b = in[i];
            if (!continues(b)) {
                out = replacement(out);
                m_need = 0;
                continue; // the byte starts something new
            }
            ++i;
            m_seq[m_len++] = b;
            if (--m_need == 0) {
                // U+FFFE and U+FFFF are not XML characters.
                if (m_len == 3 && m_seq[0] == 0xef && m_seq[1] == 0xbf && (m_seq[2] == 0xbe || m_seq[2] == 0xbf)) {
                    out = replacement(out);
                } else {
                    std::memcpy(out, m_seq, size_t(m_len));
                    out += m_len;
                }
            }
        }
        return size_t(out - start);
    }
    // What an unfinished last sequence leaves (room for mostOut(0)); returns its length.
    size_t finish(char* out) {
        char* const start = out;
        if (m_need != 0)
            out = replacement(out);
        m_need = 0;
        return size_t(out - start);
    }

private:
    // The first byte from `i` on that is not plain, or `size`: sixteen bytes at a time, then one by one.
    static size_t skipPlain(const unsigned char* in, size_t i, size_t size) {
        if constexpr (std::endian::native == std::endian::little) {
            using Bytes = signed char __attribute__((vector_size(16)));
            while (i + 16 <= size) {
                Bytes v;
                std::memcpy(&v, in + i, sizeof(v));
                // Bytes at or above 0x80 are negative: one comparison finds them and the controls.
                const auto other =
                    (v < Bytes{} + 0x20) & (v != Bytes{} + '\t') & (v != Bytes{} + '\n') & (v != Bytes{} + '\r');
                uint64_t half[2];
                std::memcpy(half, &other, sizeof(half));
                if ((half[0] | half[1]) != 0)
                    return i + size_t(half[0] != 0 ? std::countr_zero(half[0]) : 64 + std::countr_zero(half[1])) / 8;
                i += 16;
            }
        }
        while (i < size && kPlain[in[i]])
            ++i;
        return i;
    }
    // The continuation bytes a sequence with this first byte needs, or 0 when the byte starts none.
    static int sequenceLength(unsigned char b) {
        return b >= 0xc2 && b <= 0xdf ? 1 : b >= 0xe0 && b <= 0xef ? 2 : b >= 0xf0 && b <= 0xf4 ? 3 : 0;
    }
    // Whether the `n` bytes at `p` begin a sequence rightly, as far as they go.
    static bool validPrefix(const unsigned char* p, size_t n) {
        for (size_t k = 1; k < n; ++k)
            if (!(k == 1 ? continuesFirst(p[0], p[1]) : p[k] >= 0x80 && p[k] <= 0xbf))
                return false;
        return true;
    }
    // U+FFFE and U+FFFF are not XML characters.
    static bool forbidden(const unsigned char* p, int need) {
        return need == 2 && p[0] == 0xef && p[1] == 0xbf && (p[2] == 0xbe || p[2] == 0xbf);
    }
    static bool continuesFirst(unsigned char lead, unsigned char b) {
        switch (lead) {
        case 0xe0:
            return b >= 0xa0 && b <= 0xbf; // no overlong forms
        case 0xed:
            return b >= 0x80 && b <= 0x9f; // no surrogates
        case 0xf0:
            return b >= 0x90 && b <= 0xbf;
        case 0xf4:
            return b >= 0x80 && b <= 0x8f; // nothing above U+10FFFF
        default:
            return b >= 0x80 && b <= 0xbf;
        }
    }
    void begin(unsigned char b, int need) {
        m_seq[0] = b;
        m_len = 1;
        m_need = need;
    }
    bool continues(unsigned char b) const { return m_len == 1 ? continuesFirst(m_seq[0], b) : b >= 0x80 && b <= 0xbf; }
    static char* replacement(char* out) {
        std::memcpy(out, "\xef\xbf\xbd", 3);
        return out + 3;
    }

    unsigned char m_seq[4] = {};
    int m_len = 0;
    int m_need = 0;
    std::vector<char> m_aside;
};

enum class Frame : uint8_t {
    Plist,
    RootDict,
    TracksDict,
    TrackDict,
    PlaylistsArray,
    PlaylistDict,
    PlaylistItemsArray,
    PlaylistItemDict,
    Skip,     // an array that is not kept
    SkipDict, // a dictionary that is not kept
};

bool isSkipped(Frame f) {
    return f == Frame::Skip || f == Frame::SkipDict;
}

bool isDict(Frame f) {
    return f == Frame::RootDict || f == Frame::TracksDict || f == Frame::TrackDict || f == Frame::PlaylistDict ||
           f == Frame::PlaylistItemDict || f == Frame::SkipDict;
}

class Parser {
public:
    Parser(CVNILibraryDocument::Storage& storage, const CVNILibraryReadLimits& limits)
        : m_storage(storage), m_limits(limits), m_parser(XML_ParserCreate("UTF-8")) {
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, &Parser::onStart, &Parser::onEnd);
        // Text is taken only inside the values that are kept (see listenToText): the indentation between
        // elements, and the values skipped, are not handed over at all.
        XML_SetEntityDeclHandler(m_parser, &Parser::onEntityDecl);
        XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
    }
    ~Parser() { XML_ParserFree(m_parser); }

    // The parser's own buffer, with room for a chunk of `size` bytes after what the sanitizer carries over and for
    // all that making it valid may add; null (and an error) when there is no memory for it.
    char* buffer(size_t size) {
        auto* buffer = static_cast<char*>(
            XML_GetBuffer(m_parser, int(Utf8Sanitizer::mostOut(size + Utf8Sanitizer::kMostCarried))));
        if (!buffer)
            fail(QStringLiteral("out of memory"));
        return buffer;
    }

    // The next chunk, read into buffer(): `size` bytes, made valid there and parsed.
    bool feed(Utf8Sanitizer& sanitizer, char* buffer, size_t size, bool last) {
        const size_t length = sanitizer.processInPlace(buffer, size, last);
        if (XML_ParseBuffer(m_parser, int(length), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            if (m_error.isEmpty())
                fail(QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(m_parser))));
            return false;
        }
        if (last && !m_sawRoot)
            fail(QStringLiteral("the property list has no root dictionary"));
        return m_error.isEmpty();
    }
    const QString& error() const { return m_error; }

private:
    struct Level {
        Frame frame;
    };

    void fail(const QString& why) {
        if (!m_error.isEmpty())
            return;
        m_error = QStringLiteral("line %1 column %2: %3")
                      .arg(XML_GetCurrentLineNumber(m_parser))
                      .arg(XML_GetCurrentColumnNumber(m_parser))
                      .arg(why);
        XML_StopParser(m_parser, XML_FALSE);
    }

    Frame top() const { return m_stack.back(); }

    // Consumes the key that precedes a value in a dictionary; false (and an error) when there is none.
    bool takeKey(uint16_t& key) {
        if (!m_hasKey) {
            fail(QStringLiteral("a dictionary value without a key"));
            return false;
        }
        m_hasKey = false;
        key = m_key;
        return true;
    }

    // A key's number: the tracks name the same keys over and over, so the last few are looked at first.
    uint16_t keyId(const std::string& name) {
        const size_t slot =
            (name.size() * 31 + (name.empty() ? 0 : size_t(uint8_t(name.back())) * 7 + size_t(uint8_t(name.front())))) %
            m_recentKeys.size();
        RecentKey& recent = m_recentKeys[slot];
        if (recent.used && sameText(recent.name, name))
            return recent.id;
        recent.id = m_storage.intern(name, m_limits.maxDistinctKeys, m_limits.knownKeysOnly);
        recent.name = name;
        recent.used = true;
        return recent.id;
    }

    std::vector<LibraryEntry>& scratchFor(Frame f) { return f == Frame::RootDict ? m_rootScratch : m_recordScratch; }

    void addOther(Frame parent, uint16_t key) {
        if (key == kIgnoredKey ||
            (parent != Frame::RootDict && parent != Frame::TrackDict && parent != Frame::PlaylistDict))
            return;
        LibraryEntry e{};
        e.key = key;
        e.type = ValueType::Other;
        scratchFor(parent).push_back(e);
    }

    void startContainer(bool dict) {
        if (int(m_stack.size()) >= m_limits.maxDepth) {
            fail(QStringLiteral("nested too deeply"));
            return;
        }
        const Frame parent = top();
        uint16_t key = kIgnoredKey;
        if (isDict(parent) && parent != Frame::SkipDict && !takeKey(key))
            return;
        Frame next = dict ? Frame::SkipDict : Frame::Skip;
        switch (parent) {
        case Frame::Plist:
            if (!dict || m_sawRoot) {
                fail(QStringLiteral("the root of the property list is not a dictionary"));
                return;
            }
            m_sawRoot = true;
            next = Frame::RootDict;
            break;
        case Frame::RootDict:
            if (dict && key == uint16_t(CVNILibraryKey::Tracks) && !m_storage.hasTracks) {
                m_storage.hasTracks = true;
                next = Frame::TracksDict;
            } else if (!dict && key == uint16_t(CVNILibraryKey::Playlists) && !m_storage.hasPlaylists) {
                m_storage.hasPlaylists = true;
                next = Frame::PlaylistsArray;
            } else {
                addOther(parent, key);
            }
            break;
        case Frame::TracksDict:
            if (dict) {
                next = Frame::TrackDict;
                m_recordScratch.clear();
                m_currentTrackKey = m_trackKey;
            }
            break;
        case Frame::PlaylistsArray:
            if (dict) {
                next = Frame::PlaylistDict;
                m_recordScratch.clear();
                m_ids.clear();
                m_hasIDs = false;
            }
            break;
        case Frame::PlaylistDict:
            if (!dict && key == uint16_t(CVNILibraryKey::PlaylistItems) && !m_hasIDs) {
                m_hasIDs = true;
                next = Frame::PlaylistItemsArray;
            }
            addOther(parent, key);
            break;
        case Frame::PlaylistItemsArray:
            if (dict) {
                next = Frame::PlaylistItemDict;
                m_hasItemID = false;
            }
            break;
        case Frame::TrackDict:
            addOther(parent, key);
            break;
        default:
            break;
        }
        m_stack.push_back(next);
    }

    void endContainer() {
        const Frame f = top();
        m_stack.pop_back();
        m_hasKey = false;
        switch (f) {
        case Frame::RootDict:
            m_storage.records[0] = m_storage.makeRecord(m_rootScratch);
            break;
        case Frame::TrackDict: {
            const uint32_t record = m_storage.storeRecord(m_recordScratch);
            m_storage.tracks.push_back(
                {record, uint32_t(m_currentTrackKey.size()), m_storage.storeText(m_currentTrackKey)});
            break;
        }
        case Frame::PlaylistDict: {
            uint32_t list = kNoIDList;
            if (m_hasIDs) {
                IDList ids;
                ids.count = m_ids.size();
                const size_t room = std::max<size_t>(1, m_ids.size());
                if (std::all_of(m_ids.begin(), m_ids.end(), [](qint64 id) {
                        return id >= std::numeric_limits<int32_t>::min() && id <= std::numeric_limits<int32_t>::max();
                    })) {
                    ids.narrow = std::make_unique<int32_t[]>(room);
                    std::transform(m_ids.begin(), m_ids.end(), ids.narrow.get(), [](qint64 id) { return int32_t(id); });
                } else {
                    ids.wide = std::make_unique<qint64[]>(room);
                    std::copy(m_ids.begin(), m_ids.end(), ids.wide.get());
                }
                m_storage.idLists.push_back(std::move(ids));
                list = uint32_t(m_storage.idLists.size() - 1);
            }
            m_storage.playlists.push_back(m_storage.storeRecord(m_recordScratch, list));
            break;
        }
        case Frame::PlaylistItemDict:
            if (m_hasItemID)
                m_ids.push_back(m_itemID);
            break;
        default:
            break;
        }
    }

    enum class Element : uint8_t { Plist, Dict, Array, Key, Scalar, Unknown };

    // The element by its name, with one comparison: each name has its own first letter but for d (dict, date, data).
    static Element elementOf(const char* name, ValueType& type, bool& isTrue) {
        // Inline, letter by letter: the names are a few bytes and this runs for every element of the file.
        const auto is = [name](const char* candidate) {
            size_t i = 1;
            for (; candidate[i] != 0; ++i)
                if (name[i] != candidate[i])
                    return false;
            return name[i] == 0;
        };
        isTrue = false;
        switch (name[0]) {
        case 'p':
            return is("plist") ? Element::Plist : Element::Unknown;
        case 'a':
            return is("array") ? Element::Array : Element::Unknown;
        case 'k':
            return is("key") ? Element::Key : Element::Unknown;
        case 'd':
            if (is("dict"))
                return Element::Dict;
            type = is("date") ? ValueType::Date : is("data") ? ValueType::Data : ValueType::Invalid;
            break;
        case 's':
            type = is("string") ? ValueType::String : ValueType::Invalid;
            break;
        case 'i':
            type = is("integer") ? ValueType::Integer : ValueType::Invalid;
            break;
        case 'r':
            type = is("real") ? ValueType::Real : ValueType::Invalid;
            break;
        case 't':
            isTrue = is("true");
            type = isTrue ? ValueType::Bool : ValueType::Invalid;
            break;
        case 'f':
            type = is("false") ? ValueType::Bool : ValueType::Invalid;
            break;
        default:
            return Element::Unknown;
        }
        return type == ValueType::Invalid ? Element::Unknown : Element::Scalar;
    }

    void start(const char* name) {
        // Once refused, the rest is not read: Expat still reports the end of an empty element that was refused
        // at its start, and that end has no frame to close.
        if (!m_error.isEmpty())
            return;
        if (m_capturing) {
            fail(QStringLiteral("element <%1> inside a value").arg(QString::fromUtf8(name)));
            return;
        }
        ValueType type = ValueType::Invalid;
        bool isTrue = false;
        const Element element = elementOf(name, type, isTrue);
        if (element == Element::Plist) {
            if (!m_stack.empty()) {
                fail(QStringLiteral("nested <plist>"));
                return;
            }
            m_stack.push_back(Frame::Plist);
            return;
        }
        if (m_stack.empty()) {
            fail(QStringLiteral("the document is not a property list"));
            return;
        }
        if (element == Element::Dict || element == Element::Array) {
            startContainer(element == Element::Dict);
            return;
        }
        m_isKey = element == Element::Key;
        if (element == Element::Unknown) {
            fail(QStringLiteral("unexpected element <%1>").arg(QString::fromUtf8(name)));
            return;
        }
        if (!m_isKey)
            m_type = type;
        if (m_isKey && !isDict(top())) {
            fail(QStringLiteral("a key outside a dictionary"));
            return;
        }
        m_boolValue = isTrue;
        m_capturing = true;
        m_keep = !isSkipped(top());
        if (m_keep && !m_isKey && m_hasKey && m_key == kIgnoredKey && top() != Frame::TracksDict) {
            // The value of a key that is not kept: its key is taken, its text not even gathered.
            m_keep = false;
            m_hasKey = false;
        }
        m_text.clear();
        listenToText(m_keep);
    }

    // The text handler is set while a kept value is read, and only then.
    void listenToText(bool on) {
        if (on != m_listening) {
            XML_SetCharacterDataHandler(m_parser, on ? &Parser::onText : nullptr);
            m_listening = on;
        }
    }

    void end(const char* name) {
        if (!m_error.isEmpty())
            return;
        if (!m_capturing) {
            // Every element that is not a value pushed exactly one frame when it started.
            if (m_stack.empty()) {
                fail(QStringLiteral("unbalanced element </%1>").arg(QString::fromUtf8(name)));
                return;
            }
            ValueType type;
            bool isTrue;
            const Element element = elementOf(name, type, isTrue);
            if (element == Element::Dict || element == Element::Array)
                endContainer();
            else if (element == Element::Plist)
                m_stack.pop_back();
            return;
        }
        m_capturing = false;
        if (!m_keep)
            return;
        listenToText(false);
        const Frame parent = top();
        if (m_isKey) {
            if (parent == Frame::TracksDict)
                m_trackKey = m_text;
            else if (parent == Frame::PlaylistItemDict)
                m_key = m_text == "Track ID" ? uint16_t(CVNILibraryKey::TrackID) : kIgnoredKey;
            else
                m_key = keyId(m_text);
            m_hasKey = true;
            return;
        }
        if (parent == Frame::Plist) {
            fail(QStringLiteral("the root of the property list is not a dictionary"));
            return;
        }
        uint16_t key = kIgnoredKey;
        if (isDict(parent) && !takeKey(key))
            return;
        if (parent != Frame::RootDict && parent != Frame::TrackDict && parent != Frame::PlaylistDict &&
            parent != Frame::PlaylistItemDict)
            return;
        LibraryEntry e = makeValue(key);
        if (parent == Frame::PlaylistItemDict) {
            if (key == uint16_t(CVNILibraryKey::TrackID) && e.type == ValueType::Integer) {
                m_itemID = e.i();
                m_hasItemID = true;
            }
            return;
        }
        if (key == kIgnoredKey)
            return;
        e.key = key;
        scratchFor(parent).push_back(e);
    }

    LibraryEntry makeValue(uint16_t key) {
        LibraryEntry e{};
        e.type = m_type;
        switch (m_type) {
        case ValueType::String:
            if (key == uint16_t(CVNILibraryKey::PersistentID) ||
                key == uint16_t(CVNILibraryKey::PlaylistPersistentID) ||
                key == uint16_t(CVNILibraryKey::ParentPersistentID)) {
                if (const auto id = hexIDOf(m_text)) {
                    e.type = ValueType::HexID;
                    e.set(*id);
                    break;
                }
            }
            if (key == uint16_t(CVNILibraryKey::Location) && m_storage.storeLocation(m_text, e))
                break;
            e.setText(m_storage.storeText(m_text, key), m_text.size());
            break;
        case ValueType::Data:
            e.setText(m_storage.storeText(m_text), m_text.size());
            break;
        case ValueType::Bool:
            e.set(qint64(m_boolValue ? 1 : 0));
            break;
        case ValueType::Integer: {
            std::string_view t = trimmed();
            if (!t.empty() && t.front() == '+')
                t.remove_prefix(1);
            if (!t.empty() && t.front() == '-') {
                qint64 v = 0;
                auto r = std::from_chars(t.data(), t.data() + t.size(), v);
                if (r.ec != std::errc() || r.ptr != t.data() + t.size())
                    e.type = ValueType::Invalid;
                e.set(v);
            } else {
                quint64 v = 0;
                auto r = std::from_chars(t.data(), t.data() + t.size(), v);
                if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
                    e.type = ValueType::Invalid;
                else if (v > quint64(std::numeric_limits<qint64>::max()))
                    e.type = ValueType::Unsigned;
                e.set(v);
            }
            break;
        }
        case ValueType::Real: {
            bool ok = false;
            const std::string_view t = trimmed();
            e.set(QByteArray::fromRawData(t.data(), qsizetype(t.size())).toDouble(&ok));
            if (!ok)
                e.type = ValueType::Invalid;
            break;
        }
        case ValueType::Date: {
            const auto seconds = parseDate(m_text);
            if (seconds)
                e.set(*seconds);
            else
                e.type = ValueType::Invalid;
            break;
        }
        default:
            break;
        }
        return e;
    }

    std::string_view trimmed() const {
        std::string_view t(m_text);
        while (!t.empty() && isBlank(t.front()))
            t.remove_prefix(1);
        while (!t.empty() && isBlank(t.back()))
            t.remove_suffix(1);
        return t;
    }

    void text(const char* s, int len) {
        if (!m_capturing || !m_keep || !m_error.isEmpty())
            return;
        if (qint64(m_text.size()) + len > m_limits.maxTextBytes) {
            fail(QStringLiteral("a value longer than %1 bytes").arg(m_limits.maxTextBytes));
            return;
        }
        m_text.append(s, size_t(len));
    }

    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char**) {
        static_cast<Parser*>(self)->start(name);
    }
    static void XMLCALL onEnd(void* self, const XML_Char* name) { static_cast<Parser*>(self)->end(name); }
    static void XMLCALL onText(void* self, const XML_Char* s, int len) { static_cast<Parser*>(self)->text(s, len); }
    static void XMLCALL onEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                     const XML_Char*, const XML_Char*, const XML_Char*) {
        static_cast<Parser*>(self)->fail(QStringLiteral("entity declarations are not accepted"));
    }

    struct RecentKey {
        std::string name;
        uint16_t id = kIgnoredKey;
        bool used = false;
    };

    CVNILibraryDocument::Storage& m_storage;
    CVNILibraryReadLimits m_limits;
    std::array<RecentKey, 128> m_recentKeys;
    XML_Parser m_parser;
    QString m_error;
    std::vector<Frame> m_stack;
    std::vector<LibraryEntry> m_rootScratch;
    std::vector<LibraryEntry> m_recordScratch;
    std::vector<qint64> m_ids;
    std::string m_text;
    std::string m_trackKey;
    std::string m_currentTrackKey;
    ValueType m_type = ValueType::Invalid;
    uint16_t m_key = kIgnoredKey;
    qint64 m_itemID = 0;
    bool m_hasKey = false;
    bool m_capturing = false;
    bool m_keep = false;
    bool m_isKey = false;
    bool m_boolValue = false;
    bool m_sawRoot = false;
    bool m_hasIDs = false;
    bool m_hasItemID = false;
    bool m_listening = false;
};

constexpr qint64 kReadChunk = 256 * 1024;

platform::Error readError(const QString& description) {
    return platform::Error(CVNILibraryDocument::kErrorDomain, 1, description);
}

} // namespace

CVNILibraryDocument::CVNILibraryDocument() : m(std::make_unique<Storage>()) {}
CVNILibraryDocument::~CVNILibraryDocument() = default;

std::shared_ptr<const CVNILibraryDocument>
CVNILibraryDocument::readFromFile(const QString& path, platform::Error* error, const CVNILibraryReadLimits& limits) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        platform::setError(error, readError(QStringLiteral("could not open %1: %2").arg(path, file.errorString())));
        return nullptr;
    }
    std::shared_ptr<CVNILibraryDocument> document(new CVNILibraryDocument);
    document->m->expectInput(file.size());
    Parser parser(*document->m, limits);
    Utf8Sanitizer sanitizer;
    for (;;) {
        // Read straight into the parser's buffer, as a plain use of Expat does.
        char* buffer = parser.buffer(kReadChunk);
        if (!buffer) {
            platform::setError(error, readError(parser.error()));
            return nullptr;
        }
        const size_t carried = sanitizer.carry(buffer);
        const qint64 n = file.read(buffer + carried, kReadChunk);
        if (n < 0) {
            platform::setError(error, readError(QStringLiteral("could not read %1: %2").arg(path, file.errorString())));
            return nullptr;
        }
        if (!parser.feed(sanitizer, buffer, carried + size_t(n), n == 0)) {
            platform::setError(error, readError(parser.error()));
            return nullptr;
        }
        if (n == 0)
            break;
    }
    document->m->finishReading();
    return document;
}

std::shared_ptr<const CVNILibraryDocument>
CVNILibraryDocument::readFromData(const QByteArray& data, platform::Error* error, const CVNILibraryReadLimits& limits) {
    std::shared_ptr<CVNILibraryDocument> document(new CVNILibraryDocument);
    document->m->expectInput(data.size());
    Parser parser(*document->m, limits);
    Utf8Sanitizer sanitizer;
    // In chunks too, so that the parser's buffer stays small.
    for (qsizetype at = 0;; at += kReadChunk) {
        const qsizetype n = std::clamp<qsizetype>(data.size() - at, 0, kReadChunk);
        char* buffer = parser.buffer(kReadChunk);
        if (!buffer) {
            platform::setError(error, readError(parser.error()));
            return nullptr;
        }
        const size_t carried = sanitizer.carry(buffer);
        std::memcpy(buffer + carried, data.constData() + at, size_t(n));
        if (!parser.feed(sanitizer, buffer, carried + size_t(n), n == 0)) {
            platform::setError(error, readError(parser.error()));
            return nullptr;
        }
        if (n == 0)
            break;
    }
    document->m->finishReading();
    return document;
}

CVNILibraryDictionary CVNILibraryDocument::root() const {
    return {shared_from_this(), 0};
}
bool CVNILibraryDocument::hasTracks() const {
    return m->hasTracks;
}
size_t CVNILibraryDocument::trackCount() const {
    return m->tracks.size();
}
QString CVNILibraryDocument::trackKey(size_t index) const {
    const TrackRef& t = m->tracks.at(index);
    return QString::fromUtf8(t.key, qsizetype(t.keySize));
}
CVNILibraryDictionary CVNILibraryDocument::track(size_t index) const {
    return {shared_from_this(), m->tracks.at(index).record};
}
bool CVNILibraryDocument::hasPlaylists() const {
    return m->hasPlaylists;
}
size_t CVNILibraryDocument::playlistCount() const {
    return m->playlists.size();
}
CVNILibraryDictionary CVNILibraryDocument::playlist(size_t index) const {
    return {shared_from_this(), m->playlists.at(index)};
}

size_t CVNILibraryDocument::storageBytes() const {
    size_t bytes = m->entries.bytes() + m->text.bytes() + m->records.capacity() * sizeof(Record) +
                   m->tracks.capacity() * sizeof(TrackRef) + m->playlists.capacity() * sizeof(uint32_t) +
                   m->folders.capacity() * sizeof(std::string_view);
    for (const IDList& l : m->idLists)
        bytes += l.count * (l.narrow ? sizeof(int32_t) : sizeof(qint64));
    return bytes;
}

// --- CVNILibraryDictionary

const LibraryEntry* CVNILibraryDictionary::find(uint32_t keyId) const {
    if (!m_document)
        return nullptr;
    const Record& r = m_document->m->records[m_record];
    const LibraryEntry* found = nullptr;
    for (uint32_t i = 0; i < r.count; ++i) {
        if (r.entries[i].key == keyId)
            found = &r.entries[i]; // a repeated key: the last one counts
    }
    return found;
}

static QVariant variantOf(const CVNILibraryDocument::Storage& storage, const LibraryEntry& e) {
    switch (e.type) {
    case ValueType::String:
    case ValueType::Joined:
    case ValueType::HexID:
        return storage.textOf(e);
    case ValueType::Integer:
        return QVariant::fromValue(e.i());
    case ValueType::Unsigned:
        return QVariant::fromValue(e.u());
    case ValueType::Real:
        return e.d();
    case ValueType::Bool:
        return e.i() != 0;
    case ValueType::Date:
        return QDateTime::fromSecsSinceEpoch(e.i(), QTimeZone::utc());
    case ValueType::Data:
        return QByteArray::fromBase64(QByteArray(e.s(), qsizetype(e.size())).simplified().replace(' ', ""));
    default:
        return {};
    }
}

// Calls f(key id, entry) once per distinct key in file order of first appearance, with the entry that counts
// (the last of a repeated key); "Playlist Items" comes with a null entry when the record kept its track list.
template <class F> static void forEachKey(const CVNILibraryDocument::Storage& storage, uint32_t record, F&& f) {
    const Record& r = storage.records[record];
    std::unordered_map<uint16_t, uint32_t> last;
    last.reserve(r.count);
    for (uint32_t i = 0; i < r.count; ++i)
        last[r.entries[i].key] = i;
    bool playlistItems = false;
    for (uint32_t i = 0; i < r.count; ++i) {
        const uint16_t key = r.entries[i].key;
        auto it = last.find(key);
        if (it == last.end())
            continue; // listed already
        const bool items = key == uint16_t(CVNILibraryKey::PlaylistItems) && r.idList != kNoIDList;
        playlistItems = playlistItems || items;
        f(key, items ? nullptr : &r.entries[it->second]);
        last.erase(it);
    }
    if (r.idList != kNoIDList && !playlistItems)
        f(uint16_t(CVNILibraryKey::PlaylistItems), nullptr);
}

QStringList CVNILibraryDictionary::keys() const {
    QStringList out;
    if (!m_document)
        return out;
    const auto& storage = *m_document->m;
    out.reserve(storage.records[m_record].count);
    forEachKey(storage, m_record,
               [&](uint16_t key, const LibraryEntry*) { out.append(QString::fromStdString(storage.keyNames[key])); });
    return out;
}

bool CVNILibraryDictionary::contains(CVNILibraryKey key) const {
    if (key == CVNILibraryKey::PlaylistItems && m_document && m_document->m->records[m_record].idList != kNoIDList)
        return true;
    return find(uint32_t(key)) != nullptr;
}

bool CVNILibraryDictionary::contains(const QString& key) const {
    if (!m_document)
        return false;
    const int id = m_document->m->keyId(key);
    return id >= 0 && contains(CVNILibraryKey(id));
}

QVariant CVNILibraryDictionary::value(CVNILibraryKey key) const {
    if (key == CVNILibraryKey::PlaylistItems && m_document && m_document->m->records[m_record].idList != kNoIDList) {
        QVariantList list;
        for (qint64 id : playlistTrackIDs())
            list.append(QVariantMap{{QStringLiteral("Track ID"), QVariant::fromValue(id)}});
        return list;
    }
    const LibraryEntry* e = find(uint32_t(key));
    return e ? variantOf(*m_document->m, *e) : QVariant();
}

QVariant CVNILibraryDictionary::value(const QString& key) const {
    if (!m_document)
        return {};
    const int id = m_document->m->keyId(key);
    return id < 0 ? QVariant() : value(CVNILibraryKey(id));
}

std::optional<QString> CVNILibraryDictionary::stringValue(CVNILibraryKey key) const {
    const LibraryEntry* e = find(uint32_t(key));
    if (!e || !isText(e->type))
        return std::nullopt;
    return m_document->m->textOf(*e);
}

std::optional<QByteArray> CVNILibraryDictionary::utf8Value(CVNILibraryKey key) const {
    const LibraryEntry* e = find(uint32_t(key));
    if (!e || !isText(e->type))
        return std::nullopt;
    return m_document->m->utf8Of(*e);
}

std::optional<qint64> CVNILibraryDictionary::integerValue(CVNILibraryKey key) const {
    const LibraryEntry* e = find(uint32_t(key));
    if (!e)
        return std::nullopt;
    if (e->type == ValueType::Integer)
        return e->i();
    if (e->type == ValueType::Real && e->d() > -9.2e18 && e->d() < 9.2e18)
        return qint64(e->d());
    return std::nullopt;
}

std::optional<bool> CVNILibraryDictionary::boolValue(CVNILibraryKey key) const {
    const LibraryEntry* e = find(uint32_t(key));
    if (!e || e->type != ValueType::Bool)
        return std::nullopt;
    return e->i() != 0;
}

std::optional<QDateTime> CVNILibraryDictionary::dateValue(CVNILibraryKey key) const {
    const LibraryEntry* e = find(uint32_t(key));
    if (!e || e->type != ValueType::Date)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(e->i(), QTimeZone::utc());
}

CVNILibraryTrackIDs CVNILibraryDictionary::playlistTrackIDs() const {
    if (!m_document)
        return {};
    const uint32_t list = m_document->m->records[m_record].idList;
    if (list == kNoIDList)
        return {};
    const IDList& l = m_document->m->idLists[list];
    return {l.narrow.get(), l.wide.get(), l.count};
}

QVariantMap CVNILibraryDictionary::toVariantMap() const {
    QVariantMap map;
    if (!m_document)
        return map;
    const auto& storage = *m_document->m;
    forEachKey(storage, m_record, [&](uint16_t key, const LibraryEntry* e) {
        map.insert(QString::fromStdString(storage.keyNames[key]),
                   e ? variantOf(storage, *e) : value(CVNILibraryKey::PlaylistItems));
    });
    return map;
}
