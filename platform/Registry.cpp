/*
 * Keeps two registry roots in memory, each read from and written to a text .reg file, and hands
 * out numeric HKEY handles to keys below them. Key operations run through Impl::Call under one
 * mutex. There, Locate brings the root up to date with its file (by stamp, or by content when the
 * file is recent) and walks the handle's list of names to a node. Changes made through a root
 * handle are written at once. Changes made through an opened handle only mark the root unwritten,
 * and are written by CloseKey or FlushKey. Problems met while reading, parsing or writing are
 * gathered and passed to the sink once the mutex is released.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"
#include "platform/File.h"
#include "platform/HomeDirectory.h"
#include "platform/UniqueFd.h"

namespace {

// Owner read and write only; used for every write and by TightenMode.
constexpr mode_t kRegistryFileMode = 0600;
// A file changed twice within this time may keep its size and time stamps (their clock ticks
// coarsely), so a file this young is compared by content.
constexpr int64_t kRacyWindowNs = 2'000'000'000;

int64_t Nanoseconds(const timespec& time) {
    // For example, tv_sec 3 and tv_nsec 5 give 3000000005.
    return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// What identifies one version of a file without reading it.
struct FileStamp {
    bool known = false;  // false after our own write: the next look reads the file
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t sizeBytes = 0;
    mode_t mode = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;

    // The comparison covers every field, known included, so an unknown stamp never equals one
    // taken from stat.
    bool operator==(const FileStamp&) const = default;

    static FileStamp Of(const struct stat& info) {
        return FileStamp{true,
                         true,
                         info.st_dev,
                         info.st_ino,
                         info.st_size,
                         info.st_mode,
                         Nanoseconds(info.st_mtim),
                         Nanoseconds(info.st_ctim)};
    }
    // Two Missing stamps compare equal, so a file that stays absent is not looked for again.
    static FileStamp Missing() { return FileStamp{true, false}; }

    bool IsRecent() const {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // Takes the newer of the modification and change times; a change 1.5 s ago counts as
        // recent, and the contents are then compared.
        return Nanoseconds(now) - std::max(modifiedNs, changedNs) < kRacyWindowNs;
    }
};

// ENOTDIR means a component of the path is not a directory, which leaves the file just as absent.
bool IsMissingFileError(int error) { return error == ENOENT || error == ENOTDIR; }

// Other errors leave the stamp unknown, so the file is read (and fails) again.
FileStamp StampOfPath(const std::filesystem::path& file) {
    struct stat info;
    if (::stat(file.c_str(), &info) == 0) return FileStamp::Of(info);
    // Any other failure, such as EACCES, gives a stamp with known false.
    return IsMissingFileError(errno) ? FileStamp::Missing() : FileStamp{};
}

// "A\B\C" into its names; null or "" gives none. False for an empty or bad name.
bool SplitKeyPath(const char* subkey, std::vector<std::string>& names) {
    // For example, "A\B" gives {"A","B"}, and a trailing backslash passes an empty last name to
    // IsValidKeyName.
    names.clear();
    if (!subkey || !*subkey) return true;
    std::string_view rest = subkey;
    for (;;) {
        // For the last name find gives npos, and substr then takes the whole rest.
        size_t slash = rest.find('\\');
        std::string_view name = rest.substr(0, slash);
        if (!IsValidKeyName(name)) return false;
        names.emplace_back(name);
        if (slash == std::string_view::npos) return true;
        rest.remove_prefix(slash + 1);
    }
}

Result<void> EnsureFolder(const std::filesystem::path& folder) {
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error)) return {};
    // create_directories also returns false when it creates nothing, so only a set error code
    // counts as failure.
    if (!std::filesystem::create_directories(folder, error) && error)
        return SysError{error.value(), "create folder " + folder.string()};
    // Sets the folder's mode to owner rwx only; a failure here is ignored.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    return {};
}

// "12, 30 and 60".
std::string ListLines(const std::vector<size_t>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        // {12, 30, 60} gives "12, 30 and 60", {12, 30} gives "12 and 30", and {12} gives "12".
        if (i > 0) text += i + 1 == lines.size() ? " and " : ", ";
        text += std::to_string(lines[i]);
    }
    return text;
}

// Names the key, the value and the line whose value is used; never the data, which may be
// secret.
std::string DescribeDuplicate(const RegistryDuplicateValue& duplicate) {
    const std::string value = duplicate.valueName.empty()
                                  ? std::string("the default value (@)")
                                  : "the value \"" + duplicate.valueName + "\"";
    // The last line in the list is named as the one that takes effect.
    return "[" + duplicate.keyPath + "] gives " + value + " on lines " +
           ListLines(duplicate.lines) + "; line " + std::to_string(duplicate.lines.back()) +
           " wins and the others are ignored (edit a value's line instead of adding another)";
}

}  // namespace

// The whole state behind a RegistryStore; every member is used under mutex.
struct RegistryStore::Impl {
    struct Root {
        Root(HKEY rootId, const char* rootName) : id(rootId), name(rootName) {}

        HKEY id;
        const char* name;
        std::filesystem::path file;
        // Once set, by SetRootFile or the first ChooseFile, the default path is no longer picked.
        bool fileChosen = false;
        bool looked = false;         // the file was read at least once
        // A failed state is returned as it stands until the file's stamp changes.
        long state = ERROR_SUCCESS;  // why the root cannot be used, from the last look
        RegistryKeyNode tree;
        std::string text;        // the file contents that tree was read from or written to
        FileStamp stamp;         // of that file
        // While this is set, Refresh keeps the tree and does not look at the file.
        bool unwritten = false;  // tree holds changes the file lacks
    };

    struct Handle {
        HKEY root;
        std::vector<std::string> path;
        // CloseKey writes only when this and the root's unwritten flag are both set.
        bool changed = false;  // something changed through this handle since the last write
    };

    // The key an operation works on.
    struct Target {
        Root* root = nullptr;
        Handle* handle = nullptr;  // null for a root handle
        RegistryKeyNode* node = nullptr;
        // Names from the root down to the key; empty for a root handle.
        std::vector<std::string> path;
    };

    std::mutex mutex;
    Root machine{HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"};
    Root user{HKEY_CURRENT_USER, "HKEY_CURRENT_USER"};
    // Opened handles only; the two root values never appear here.
    std::map<HKEY, Handle> handles;
    // Next number AddHandle tries.
    uint32_t nextHandle = 1;
    ProblemSink sink;
    std::vector<RegistryProblem> problems;  // gathered under the mutex, reported after it

    // Runs operation under the mutex, then reports the problems it met.
    template <class Operation>
    long Call(Operation operation) {
        std::vector<RegistryProblem> met;
        ProblemSink reporter;
        long result;
        {
            std::lock_guard lock(mutex);
            result = operation();
            // Problems are taken and the sink is copied while the lock is held, so the sink runs
            // outside the mutex and may call back into the store without deadlocking on it.
            met.swap(problems);
            reporter = sink;
        }
        if (reporter)
            for (const RegistryProblem& problem : met) reporter(problem);
        return result;
    }

    void Report(bool isError, Root& root, const std::string& what) {
        // Every message names the root's file first.
        problems.push_back({isError, "Registry file " + root.file.string() + ": " + what});
    }

    Root* RootOf(HKEY key) {
        if (key == HKEY_LOCAL_MACHINE) return &machine;
        if (key == HKEY_CURRENT_USER) return &user;
        return nullptr;
    }

    void ChooseFile(Root& root) {
        if (root.fileChosen) return;
        // The HKEY_LOCAL_MACHINE file is registry.reg under GetHomeDirectory(), and the user's is
        // registry.reg under GetUserConfigDirectory().
        root.file =
            (root.id == HKEY_LOCAL_MACHINE ? GetHomeDirectory() : GetUserConfigDirectory()) /
            "registry.reg";
        root.fileChosen = true;
    }

    // Drops the tree, including unwritten changes, so the next Refresh reads the file afresh.
    void Reset(Root& root) {
        root.looked = false;
        root.state = ERROR_SUCCESS;
        root.tree = RegistryKeyNode{};
        root.text.clear();
        root.stamp = FileStamp{};
        root.unwritten = false;
    }

    // Reads the file into contents with the stamp of what was read.
    long ReadFile(Root& root, std::string& contents, FileStamp& stamp) {
        // A FIFO, device or socket in the file's place is refused without waiting on it.
        Result<UniqueFd> fd =
            OpenRegularFile(root.file.string(), FileAccess::Read, FileCreation::OpenExisting);
        // An absent file counts as a success with empty contents and a Missing stamp.
        if (!fd && IsMissingFileError(fd.ErrorCode())) {
            contents.clear();
            stamp = FileStamp::Missing();
            return ERROR_SUCCESS;
        }
        // EINVAL from OpenRegularFile is its answer for a file that is not regular.
        if (!fd && fd.ErrorCode() == EINVAL) {
            Report(true, root,
                   "is not a regular file; it is left as it is and its keys cannot be used");
            return ERROR_REGISTRY_IO_FAILED;
        }
        struct stat info;
        // When the open failed with any other error, read carries that error into the report
        // below.
        Result<std::string> read = fd ? ReadAll(fd.Value().Get()) : fd.Error();
        // The stamp comes from the same descriptor after reading, so it describes the version that
        // was read.
        if (read && ::fstat(fd.Value().Get(), &info) != 0) read = LastSysError("fstat");
        if (!read) {
            Report(true, root, "unable to read: " + read.Error().Describe());
            return ERROR_REGISTRY_IO_FAILED;
        }
        contents = std::move(read.Value());
        stamp = FileStamp::Of(info);
        return ERROR_SUCCESS;
    }

    // The key material is secret: only the owner may read the file.
    void TightenMode(Root& root, FileStamp& stamp) {
        // Something else in the file's place is left as it is.
        if (!stamp.exists || !S_ISREG(stamp.mode) || (stamp.mode & 077) == 0) return;
        // The chmod goes by path, so it acts on whatever is at that path now.
        if (::chmod(root.file.c_str(), kRegistryFileMode) != 0) {
            Report(
                false, root,
                "readable by other users, and chmod failed: " + LastSysError("chmod").Describe());
            return;
        }
        Report(false, root, "was readable by other users; its mode is now 0600");
        // The chmod changes ctime, so the stamp is made unknown and the next Refresh reads the
        // file and compares its text.
        stamp = FileStamp{};  // the chmod changed it
    }

    // Brings root up to date with its file before use. Changes not yet written win over the
    // file: they replace it when written.
    long Refresh(Root& root) {
        ChooseFile(root);
        // Unwritten changes pin the tree, and a write will replace the file.
        if (root.looked && root.unwritten) return root.state;
        // Stat-ed before reading; on a failed read this stamp is stored instead, so the same
        // failure is not reported again until the file changes.
        FileStamp current = StampOfPath(root.file);
        // Only a regular file's contents can change under an unchanged stamp.
        if (root.looked && current.known && current == root.stamp &&
            (!S_ISREG(current.mode) || !current.IsRecent()))
            return root.state;

        std::string contents;
        FileStamp stamp;
        // Here the stamp differs, is unknown, or is recent, so the file is read.
        long state = ReadFile(root, contents, stamp);
        // Same text as before: only the stamp is taken, and the tree is neither parsed nor
        // reported on again.
        if (state == ERROR_SUCCESS && root.looked && root.state == ERROR_SUCCESS &&
            contents == root.text) {
            root.stamp = stamp;
            return ERROR_SUCCESS;
        }
        RegistryKeyNode tree;
        if (state == ERROR_SUCCESS)
            state = Parse(root, contents, tree);
        else
            stamp = current;  // so the failure is not met (and reported) again until it changes
        // Runs after every read, so a loose mode is seen even when the contents did not parse.
        TightenMode(root, stamp);
        root.looked = true;
        root.state = state;
        root.stamp = stamp;
        root.tree = std::move(tree);
        // text is emptied on failure; together with the state check above, this makes the next
        // successful read parse again.
        root.text = state == ERROR_SUCCESS ? std::move(contents) : std::string();
        return state;
    }

    long Parse(Root& root, const std::string& contents, RegistryKeyNode& tree) {
        std::vector<std::string> lines;
        std::vector<RegistryDuplicateValue> duplicates;
        // A false result is the missing-header case; kept lines and duplicates are only warnings.
        if (!ParseRegistryFile(contents, root.name, tree, lines, duplicates)) {
            Report(true, root,
                   "does not begin with \"" + std::string(kRegistryFileHeader) +
                       "\"; it is left as it is and its keys cannot be used");
            return ERROR_BADDB;
        }
        for (const std::string& line : lines) Report(false, root, line);
        for (const RegistryDuplicateValue& duplicate : duplicates)
            Report(false, root, DescribeDuplicate(duplicate));
        return ERROR_SUCCESS;
    }

    long Write(Root& root) {
        // The file is written from the tree, so it gets the formatter's text and not the text that
        // was read.
        std::string text = FormatRegistryFile(root.tree, root.name);
        Result<void> written = EnsureFolder(root.file.parent_path());
        if (written) written = ReplaceFileAtomically(root.file, text, kRegistryFileMode);
        if (!written) {
            Report(true, root, "changes not saved: " + written.Error().Describe());
            return ERROR_REGISTRY_IO_FAILED;
        }
        root.text = std::move(text);
        // With the stamp unknown, the next Refresh reads the file back; finding this same text, it
        // keeps the tree.
        root.stamp = FileStamp{};
        root.unwritten = false;
        // The file now holds every change, so no handle of this root has anything left to write.
        for (auto& entry : handles)
            if (entry.second.root == root.id) entry.second.changed = false;
        return ERROR_SUCCESS;
    }

    long Locate(HKEY key, Target& target) {
        if (Root* root = RootOf(key)) {
            target.root = root;
        } else {
            auto found = handles.find(key);
            // A value that is neither a root nor an open handle.
            if (found == handles.end()) return ERROR_INVALID_HANDLE;
            target.handle = &found->second;
            target.root = RootOf(found->second.root);
            target.path = found->second.path;
        }
        // A root whose file failed to read or parse answers every operation with that state.
        if (long state = Refresh(*target.root)) return state;
        target.node = &target.root->tree;
        for (const std::string& name : target.path) {
            target.node = target.node->FindSubkey(name);
            // A key on the handle's path is gone, for example deleted through another handle or
            // missing from a re-read file.
            if (!target.node) return ERROR_KEY_DELETED;
        }
        return ERROR_SUCCESS;
    }

    // Records a change made through target; through a root handle (never closed) it is
    // written at once.
    long Changed(Target& target) {
        target.root->unwritten = true;
        // A root handle is never closed, so its changes are written now; failing that, the root
        // stays unwritten.
        if (!target.handle) return Write(*target.root);
        target.handle->changed = true;
        return ERROR_SUCCESS;
    }

    HKEY AddHandle(Handle handle) {
        HKEY id;
        do {
            // Skips kNullKey, the two root values and numbers still open.
            id = HKEY{nextHandle++};
        } while (id == kNullKey || RootOf(id) || handles.count(id));
        handles.emplace(id, std::move(handle));
        return id;
    }

    long OpenOrCreate(HKEY parent, const char* subkey, HKEY* result, bool create) {
        std::vector<std::string> names;
        // A null result pointer, or a bad name in subkey, is refused before the tree is touched.
        if (!result || !SplitKeyPath(subkey, names)) return ERROR_INVALID_PARAMETER;
        Target target;
        if (long state = Locate(parent, target)) return state;
        RegistryKeyNode* node = target.node;
        bool created = false;
        for (const std::string& name : names) {
            RegistryKeyNode* child = node->FindSubkey(name);
            // OpenKey stops at the first missing name and leaves the tree unchanged; CreateKey
            // adds each missing name in turn.
            if (!child && !create) return ERROR_FILE_NOT_FOUND;
            if (!child) {
                child = &node->AddSubkey(name);
                created = true;
            }
            node = child;
        }
        // The new handle's path is the parent's path followed by the names; for example, a handle
        // at A\B opening "C\D" holds {A,B,C,D}.
        Handle handle{target.root->id, std::move(target.path)};
        handle.path.insert(handle.path.end(), names.begin(), names.end());
        // Even below a root handle, creation is not written here: it waits for CloseKey or
        // FlushKey on the new handle.
        if (created) {
            target.root->unwritten = true;
            handle.changed = true;
        }
        *result = AddHandle(std::move(handle));
        return ERROR_SUCCESS;
    }

    // The parent of the key that subkey names below parent, and the key's name.
    long LocateParentOf(HKEY parent, const char* subkey, Target& target, std::string& name) {
        std::vector<std::string> names;
        if (!SplitKeyPath(subkey, names)) return ERROR_INVALID_PARAMETER;
        if (long state = Locate(parent, target)) return state;
        // An empty subkey leaves target at parent itself with name empty, which DeleteTree reads
        // as "the key itself".
        if (names.empty()) return ERROR_SUCCESS;
        name = names.back();
        names.pop_back();
        for (const std::string& step : names) {
            target.node = target.node->FindSubkey(step);
            if (!target.node) return ERROR_FILE_NOT_FOUND;
        }
        // The key itself must exist too, not just its parent.
        return target.node->FindSubkey(name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }
};

RegistryStore& RegistryStore::Process() {
    // One store per process, built on first use.
    static RegistryStore store;
    return store;
}

RegistryStore::RegistryStore() : m_impl(std::make_unique<Impl>()) {}
RegistryStore::~RegistryStore() = default;

void RegistryStore::SetRootFile(HKEY root, std::filesystem::path file) {
    // Changing the file drops the tree and any unwritten changes of that root.
    std::lock_guard lock(m_impl->mutex);
    if (Impl::Root* target = m_impl->RootOf(root)) {
        m_impl->Reset(*target);
        target->file = std::move(file);
        target->fileChosen = true;
    }
}

// Picks the default file when none was set, without reading it.
std::filesystem::path RegistryStore::GetRootFile(HKEY root) {
    std::lock_guard lock(m_impl->mutex);
    Impl::Root* target = m_impl->RootOf(root);
    if (!target) return {};
    m_impl->ChooseFile(*target);
    return target->file;
}

void RegistryStore::SetProblemSink(ProblemSink sink) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->sink = std::move(sink);
}

long RegistryStore::CreateKey(HKEY parent, const char* subkey, HKEY* result) {
    return m_impl->Call([&] { return m_impl->OpenOrCreate(parent, subkey, result, true); });
}

long RegistryStore::OpenKey(HKEY parent, const char* subkey, HKEY* result) {
    return m_impl->Call([&] { return m_impl->OpenOrCreate(parent, subkey, result, false); });
}

long RegistryStore::CloseKey(HKEY key) {
    return m_impl->Call([&] {
        // Root handles are never closed; closing one succeeds without doing anything.
        if (m_impl->RootOf(key)) return ERROR_SUCCESS;
        auto found = m_impl->handles.find(key);
        if (found == m_impl->handles.end()) return ERROR_INVALID_HANDLE;
        Impl::Root& root = *m_impl->RootOf(found->second.root);
        // The root may have been written already, through another handle's close or a flush, and
        // then nothing is written.
        bool write = found->second.changed && root.unwritten;
        m_impl->handles.erase(found);
        return write ? m_impl->Write(root) : ERROR_SUCCESS;
    });
}

long RegistryStore::FlushKey(HKEY key) {
    return m_impl->Call([&] {
        Impl::Target target;
        // A key deleted under the handle still lets the root's unwritten changes be written.
        if (long state = m_impl->Locate(key, target); state && state != ERROR_KEY_DELETED)
            return state;
        return target.root->unwritten ? m_impl->Write(*target.root) : ERROR_SUCCESS;
    });
}

long RegistryStore::QueryValue(HKEY key, const char* name, uint32_t* type, uint8_t* data,
                               uint32_t* sizeBytes) {
    return m_impl->Call([&] {
        Impl::Target target;
        if (long state = m_impl->Locate(key, target)) return state;
        // A null name stands for the default value "".
        const RegistryValue* value = target.node->FindValue(name ? name : "");
        // Where no value exists but a kept line under that name does, the answer is
        // ERROR_INVALID_DATA and not ERROR_FILE_NOT_FOUND.
        if (!value)
            return target.node->FindKeptLine(name ? name : "") ? ERROR_INVALID_DATA
                                                               : ERROR_FILE_NOT_FOUND;
        if (type) *type = value->type;
        auto size = static_cast<uint32_t>(value->data.size());
        // With null data only the size is reported; for a 10-byte value and a 4-byte buffer,
        // *sizeBytes becomes 10 and ERROR_MORE_DATA is returned.
        if (data) {
            if (!sizeBytes) return ERROR_INVALID_PARAMETER;
            if (*sizeBytes < size) {
                *sizeBytes = size;
                return ERROR_MORE_DATA;
            }
            if (size) std::memcpy(data, value->data.data(), size);
        }
        if (sizeBytes) *sizeBytes = size;
        return ERROR_SUCCESS;
    });
}

long RegistryStore::SetValue(HKEY key, const char* name, uint32_t type, const uint8_t* data,
                             uint32_t sizeBytes) {
    std::string_view valueName = name ? name : "";
    // A REG_DWORD must be exactly 4 bytes, and data may be null only with a size of 0.
    if (!IsValidValueName(valueName) || (sizeBytes && !data) ||
        (type == REG_DWORD && sizeBytes != 4))
        return ERROR_INVALID_PARAMETER;
    return m_impl->Call([&] {
        Impl::Target target;
        if (long state = m_impl->Locate(key, target)) return state;
        // Copied first so an equal value can be found and left alone.
        std::vector<uint8_t> bytes(data, data + sizeBytes);
        RegistryValue* value = target.node->FindValue(valueName);
        // An unchanged value marks nothing, so nothing is written.
        if (value && value->type == type && value->data == bytes) return ERROR_SUCCESS;
        if (value) {
            value->type = type;
            value->data = std::move(bytes);
        } else if (RegistryEntry* kept = target.node->FindKeptLine(valueName)) {
            // The value takes the place of a line that meant to give it and could not, under
            // the name as the line wrote it.
            std::string keptName = *std::get<RegistryKeptLine>(*kept).valueName;
            *kept = RegistryValue{std::move(keptName), type, std::move(bytes)};
        } else {
            target.node->AddValue({std::string(valueName), type, std::move(bytes)});
        }
        return m_impl->Changed(target);
    });
}

long RegistryStore::DeleteValue(HKEY key, const char* name) {
    return m_impl->Call([&] {
        Impl::Target target;
        if (long state = m_impl->Locate(key, target)) return state;
        // A null name stands for the default value.
        if (!target.node->EraseValue(name ? name : "")) return ERROR_FILE_NOT_FOUND;
        return m_impl->Changed(target);
    });
}

long RegistryStore::DeleteKey(HKEY parent, const char* subkey) {
    // Only a named subkey can be deleted, never the key the handle itself refers to.
    if (!subkey || !*subkey) return ERROR_INVALID_PARAMETER;
    return m_impl->Call([&] {
        Impl::Target target;
        std::string name;
        if (long state = m_impl->LocateParentOf(parent, subkey, target, name)) return state;
        auto found = target.node->subkeys.find(name);
        // A key that still has subkeys is refused; its values go with it.
        if (!found->second->subkeys.empty()) return ERROR_ACCESS_DENIED;
        target.node->subkeys.erase(found);
        return m_impl->Changed(target);
    });
}

long RegistryStore::DeleteTree(HKEY parent, const char* subkey) {
    return m_impl->Call([&] {
        Impl::Target target;
        std::string name;
        if (long state = m_impl->LocateParentOf(parent, subkey, target, name)) return state;
        // With no name, the key itself stays and loses all its values and subkeys.
        if (!name.empty()) {
            target.node->subkeys.erase(target.node->subkeys.find(name));
        } else {
            // An already empty key records no change, so nothing is written.
            if (target.node->entries.empty() && target.node->subkeys.empty()) return ERROR_SUCCESS;
            target.node->entries.clear();
            target.node->subkeys.clear();
        }
        return m_impl->Changed(target);
    });
}

long RegistryStore::QueryInfoKey(HKEY key, uint32_t* subKeyCount) {
    return m_impl->Call([&] {
        Impl::Target target;
        if (long state = m_impl->Locate(key, target)) return state;
        if (subKeyCount) *subKeyCount = static_cast<uint32_t>(target.node->subkeys.size());
        return ERROR_SUCCESS;
    });
}

long RegistryStore::EnumKey(HKEY key, uint32_t index, char* name, uint32_t* nameChars) {
    if (!name || !nameChars) return ERROR_INVALID_PARAMETER;
    return m_impl->Call([&] {
        Impl::Target target;
        if (long state = m_impl->Locate(key, target)) return state;
        const auto& subkeys = target.node->subkeys;
        if (index >= subkeys.size()) return ERROR_NO_MORE_ITEMS;
        // Walks to the index-th subkey in the container's own order, one step at a time.
        const std::string& found = std::next(subkeys.begin(), index)->second->name;
        // On input, nameChars counts the terminating NUL; on output it does not. For example,
        // "Run" needs 4 and gives back 3.
        if (found.size() + 1 > *nameChars) return ERROR_MORE_DATA;
        std::memcpy(name, found.c_str(), found.size() + 1);
        *nameChars = static_cast<uint32_t>(found.size());
        return ERROR_SUCCESS;
    });
}

// Replaces each %NAME% with that environment variable; for example, "%HOME%/x" with HOME=/h gives
// "/h/x", and "a%b%c" with b unset stays "a%b%c".
std::string ExpandEnvironmentStrings(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        size_t open = text.find('%');
        out += text.substr(0, open);
        if (open == std::string_view::npos) break;
        text.remove_prefix(open);
        // The search starts past the opening '%'.
        size_t close = text.find('%', 1);
        if (close == std::string_view::npos) {
            out += text;
            break;
        }
        std::string name(text.substr(1, close - 1));
        // "%%" has an empty name, so both '%' signs are kept as they are.
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value) {
            out += value;
            text.remove_prefix(close + 1);
        } else {
            // Not a variable: keep the '%' and look again from the closing one.
            out += text.substr(0, close);
            // The closing '%' may open the next name, so the search starts again from it.
            text.remove_prefix(close);
        }
    }
    return out;
}
