#pragma once
// The name rules of virtual roots, as the User Manager applies them to what the
// administrator types.

#include <string>
#include <string_view>

// What a folder path gives as a root.
struct RootFromPath {
    enum Kind {
        Named,     // name and path are set
        NoName,    // empty, or "/" itself: nothing to add
        Relative,  // refused: a root is always an absolute folder
    };
    Kind kind = NoName;
    std::string name;  // the path's last element
    std::string path;  // the path made plain: no "." or ".." elements, no trailing '/'
};

// The root a folder path gives: its last element, after "." and ".." elements are resolved
// by the text alone and trailing '/' are stripped.
RootFromPath RootFromFolderPath(std::string_view path);

// Whether name may name a root typed here: one that CVirtualDirectory::RootNameProblem lets
// through (not empty, not "." or "..", no control character) and that holds neither '/' nor
// '\\' (a root here is one name, never a path).
bool IsValidRootName(std::string_view name);
