// The names of one game version's files on the resource server and in the launcher folder.
#pragma once

#include <string>
#include <string_view>

// Whether the set of the 64-bit game is published under its own name.
enum class PackageArch { Default, X64 };

// X64 only when the system is 64-bit and the channel lets the 64-bit game run.
PackageArch ChoosePackageArch(bool is64BitSystem, bool channelAllows64BitGame);

struct PackageSet {
    std::string version;  // as the start page gave it (UTF-8)
    std::string setName;  // "Startup" + version (UTF-8) [+ "X64"]
    std::string crcName;  // setName + ".crc": the compressed manifest
    std::string pkgName;  // setName + ".pkg": the package
    std::string crcUrl;   // base URL + crcName, nothing inserted or escaped
    std::string pkgUrl;   // base URL + pkgName
};

inline constexpr char kManifestFileName[] = "Startup.xml";
inline constexpr char kPublishFolderName[] = "Publish";

PackageSet ComposePackageSet(std::u16string_view version, PackageArch arch,
                             std::string_view resourceBaseUrl);
