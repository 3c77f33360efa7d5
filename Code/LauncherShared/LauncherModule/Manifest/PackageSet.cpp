/*
 * Picks the 64-bit or the default package flavour and derives one version's set name, its manifest
 * and package file names and their download URLs, all by plain string concatenation.
 */
#include "LauncherModule/Manifest/PackageSet.h"

#include "LauncherModule/Files/FileUtil.h"

PackageArch ChoosePackageArch(bool is64BitSystem, bool channelAllows64BitGame) {
    return is64BitSystem && channelAllows64BitGame ? PackageArch::X64 : PackageArch::Default;
}

PackageSet ComposePackageSet(std::u16string_view version, PackageArch arch,
                             std::string_view resourceBaseUrl) {
    PackageSet set;
    set.version = WideToUtf8(version);
    // For version u"7" with X64 this gives "Startup7X64", then "Startup7X64.crc" and
    // "Startup7X64.pkg".
    set.setName = "Startup" + set.version;
    if (arch == PackageArch::X64) set.setName += "X64";
    set.crcName = set.setName + ".crc";
    set.pkgName = set.setName + ".pkg";
    set.crcUrl = std::string(resourceBaseUrl) + set.crcName;
    set.pkgUrl = std::string(resourceBaseUrl) + set.pkgName;
    return set;
}
