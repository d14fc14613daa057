/*
 * Wraps log4cxx's time-based rolling so that a roll's rename and compression never overwrite an
 * existing file. rollover lets the base decide whether a period ended, then swaps the base's
 * rename and compression actions for the two defined here. The two actions share one RollTarget:
 * the rename records the name it actually took, and the compression, run after it, reads that
 * name. Both actions append sentences to the Notes shared with the policy, and TakeNotes empties
 * them under the same mutex. The policy keeps the ended period's name itself in m_periodName, set
 * in initialize and after each roll.
 */
#include "foundation/logging/FreeNameRollingPolicy.h"

#include <fcntl.h>
#include <log4cxx/file.h>
#include <log4cxx/helpers/date.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/rolling/gzcompressaction.h>
#include <log4cxx/rolling/rolloverdescription.h>
#include <log4cxx/rolling/zipcompressaction.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/DirectoryEntries.h"
#include "platform/File.h"

namespace log4cxx::rolling {

namespace {

namespace fs = std::filesystem;

// Converts log4cxx's LogString to a narrow std::string for the file calls below.
std::string Narrow(const LogString& text) {
    LOG4CXX_ENCODE_CHAR(narrow, text);
    return narrow;
}

bool Exists(const std::string& path) { return static_cast<bool>(StatPath(path)); }

// name with number before its extension: "a/b.log", 2 -> "a/b.2.log".
std::string Numbered(const std::string& name, unsigned number) {
    // With no directory the parent part is empty, so "b.log" becomes "b.2.log"; a name without an
    // extension, "a/b", becomes "a/b.2".
    const fs::path path(name);
    return (path.parent_path() /
            (path.stem().string() + "." + std::to_string(number) + path.extension().string()))
        .string();
}

// Renames from to to; never replaces: false with EEXIST when to is there.
bool RenameNoReplacing(const std::string& from, const std::string& to, int& error) {
    auto renamed = RenameNoReplace(AT_FDCWD, from, AT_FDCWD, to);
    if (renamed) return true;
    error = renamed.ErrorCode();
    // Any error other than EINVAL, EEXIST included, goes back to the caller as it is.
    if (error != EINVAL) return false;
    // A file system that cannot promise not to replace: a link cannot replace either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        error = errno;
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

// Where a roll put the file of the period that ended; read by the compression that follows.
struct RollTarget {
    // Empty until a rename succeeds, so the compression then falls back to the period's own name.
    std::optional<std::string> plain;
};

// Renames the current file to the period's name, or to the first free numbered one.
class FreeNameRenameAction : public Action {
public:
    FreeNameRenameAction(std::string current, std::string wanted, std::string compressedSuffix,
                         std::shared_ptr<RollTarget> target,
                         std::shared_ptr<FreeNameRollingPolicy::Notes> notes)
        : m_current(std::move(current)),
          m_wanted(std::move(wanted)),
          m_compressedSuffix(std::move(compressedSuffix)),
          m_target(std::move(target)),
          m_notes(std::move(notes)) {}

    bool execute(helpers::Pool& /*pool*/) const override {
        constexpr unsigned kMostNumbers = 10000;
        // With no current file there is nothing to rename, and the roll's rename fails.
        if (!Exists(m_current)) return false;
        for (unsigned number = 0; number <= kMostNumbers; ++number) {
            // Number 0 tries the period's own name; after that, for wanted "x.log", come
            // "x.1.log", "x.2.log" and so on up to kMostNumbers.
            const std::string name = number == 0 ? m_wanted : Numbered(m_wanted, number);
            // The compressed file that follows must be free as well.
            if (!m_compressedSuffix.empty() && Exists(name + m_compressedSuffix)) continue;
            int error = 0;
            if (RenameNoReplacing(m_current, name, error)) {
                // Recorded before returning, so the compression that follows compresses the name
                // that was actually taken.
                m_target->plain = name;
                if (number != 0) {
                    std::lock_guard lock(m_notes->mutex);
                    m_notes->text += "The log file " + m_current + " was renamed to " + name +
                                     " for a new period: " + m_wanted +
                                     " exists already (the clock went back), and a log file is "
                                     "never written over\n";
                }
                return true;
            }
            // Only a taken name moves on to the next number; any other error ends the search.
            if (error != EEXIST) return false;
        }
        return false;
    }

private:
    std::string m_current;
    std::string m_wanted;
    std::string m_compressedSuffix;
    std::shared_ptr<RollTarget> m_target;
    std::shared_ptr<FreeNameRollingPolicy::Notes> m_notes;
};

// Compresses the file a roll left (or, with no rename, the period's file) unless the
// compressed name is taken.
class FreeNameCompressAction : public Action {
public:
    FreeNameCompressAction(std::string plain, std::string suffix,
                           std::shared_ptr<RollTarget> target,
                           std::shared_ptr<FreeNameRollingPolicy::Notes> notes)
        : m_plain(std::move(plain)),
          m_suffix(std::move(suffix)),
          m_target(std::move(target)),
          m_notes(std::move(notes)) {}

    bool execute(helpers::Pool& pool) const override {
        // Uses the rename's result when there was one, otherwise the period's own plain name.
        const std::string plain = m_target->plain.value_or(m_plain);
        const std::string compressed = plain + m_suffix;
        if (Exists(compressed)) {
            std::lock_guard lock(m_notes->mutex);
            m_notes->text += "The log file " + plain + " was left uncompressed: " + compressed +
                             " exists already, and a log file is never written over\n";
            // Returns true, so the roll counts as done even though the file stays uncompressed.
            return true;
        }
        LOG4CXX_DECODE_CHAR(source, plain);
        LOG4CXX_DECODE_CHAR(destination, compressed);
        ActionPtr compress;
        // ".gz" selects gzip and any other suffix selects zip; the true argument asks the log4cxx
        // action to delete the plain file once compressed.
        if (m_suffix == ".gz")
            compress = std::make_shared<GZCompressAction>(File(source), File(destination), true);
        else
            compress = std::make_shared<ZipCompressAction>(File(source), File(destination), true);
        return compress->execute(pool);
    }

private:
    std::string m_plain;
    std::string m_suffix;
    std::shared_ptr<RollTarget> m_target;
    std::shared_ptr<FreeNameRollingPolicy::Notes> m_notes;
};

}  // namespace

FreeNameRollingPolicy::FreeNameRollingPolicy(const LogString& pattern) {
    setFileNamePattern(pattern);
    // The base compresses by these endings of the pattern, and names the plain file without.
    const std::string narrow = Narrow(pattern);
    // Example: a pattern ending in ".log.gz" gives length 3; a pattern with neither ending gives
    // 0, and nothing is cut from the names.
    if (narrow.ends_with(".gz"))
        m_compressionSuffixLength = 3;
    else if (narrow.ends_with(".zip"))
        m_compressionSuffixLength = 4;
}

LogString FreeNameRollingPolicy::NameAt(log4cxx_time_t time, helpers::Pool& pool) const {
    LogString name;
    // The name includes any compression ending that the pattern has.
    formatFileName(std::make_shared<helpers::Date>(time), name, pool);
    return name;
}

RolloverDescriptionPtr FreeNameRollingPolicy::initialize(const LogString& currentActiveFile,
                                                         bool append, helpers::Pool& pool) {
    RolloverDescriptionPtr description =
        TimeBasedRollingPolicy::initialize(currentActiveFile, append, pool);
    // As the base: the period of the file's last change, or of now for a new file.
    const File current(currentActiveFile);
    // Mirrors the base, so that the name kept here matches the period the base is writing.
    m_periodName = NameAt(
        current.exists(pool) ? current.lastModified(pool) : helpers::Date::currentTime(), pool);
    return description;
}

RolloverDescriptionPtr FreeNameRollingPolicy::rollover(const LogString& currentActiveFile,
                                                       bool append, helpers::Pool& pool) {
    RolloverDescriptionPtr description =
        TimeBasedRollingPolicy::rollover(currentActiveFile, append, pool);
    // A null description means the base saw no new period, and nothing is replaced.
    if (!description) return description;  // the same period: no roll
    const std::string ended = Narrow(m_periodName);
    // Moves on to the new period before the actions run, so a later roll starts from the right
    // name.
    m_periodName = NameAt(helpers::Date::currentTime(), pool);
    // Example: for "name.log.gz" with length 3, suffix is ".gz" and plain is "name.log"; with
    // length 0, suffix is empty and plain is the whole name.
    const std::string suffix = ended.substr(ended.size() - m_compressionSuffixLength);
    const std::string plain = ended.substr(0, ended.size() - m_compressionSuffixLength);
    auto target = std::make_shared<RollTarget>();
    ActionPtr rename = description->getSynchronous();
    // An action is replaced only where the base made one, which keeps the base's choice of whether
    // to rename and whether to compress.
    if (rename)
        rename = std::make_shared<FreeNameRenameAction>(Narrow(currentActiveFile), plain, suffix,
                                                        target, m_notes);
    ActionPtr compress = description->getAsynchronous();
    if (compress)
        compress = std::make_shared<FreeNameCompressAction>(plain, suffix, target, m_notes);
    // The base's active file name and append flag are kept; only the two actions differ.
    return std::make_shared<RolloverDescription>(description->getActiveFileName(),
                                                 description->getAppend(), rename, compress);
}

std::string FreeNameRollingPolicy::TakeNotes() {
    std::lock_guard lock(m_notes->mutex);
    // Reads and clears the notes in one step under the lock, so a note added by a running action
    // is neither lost nor reported twice.
    return std::exchange(m_notes->text, {});
}

}  // namespace log4cxx::rolling
