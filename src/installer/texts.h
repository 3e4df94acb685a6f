/*
 * Fixed texts that the installer shows or returns verbatim. Changing one changes what users see
 * and what callers match against.
 */
#pragma once
// What the installer says, exactly as users and scripts see it. Texts ending in "\n" keep it.
namespace installer::text {

inline constexpr const char* kCaption = "Database Installer";
inline constexpr const char* kPrompt = "Where has the \xCE\xBCVision been installed?";
inline constexpr const char* kBrowseTitle = "Choose a folder where keil C is installed";
inline constexpr const char* kNoDirectory = "Fail to get directory !";
inline constexpr const char* kKeilNotFound = "Keil C is not found !";
inline constexpr const char* kParsingError = "Parsing ini file error !";
inline constexpr const char* kFolderCopyFailed = "Fail to copy file from H or INC folder !\n";
inline constexpr const char* kNotInstalled = "Database is not installed !\n";
inline constexpr const char* kNotRemoved = "Database is not removed !\n";
// The 40 here is kMaxDrivers in tools_ini.h; the two have to change together.
inline constexpr const char* kTooManyDrivers = "Keil C only accepts up to 40 drivers !";
inline constexpr const char* kToolsIniFailed = "Fail to modify \"TOOLS.INI\" !\n";
inline constexpr const char* kInstalled = "Database is installed successfully !";
inline constexpr const char* kUninstalled = "Database is un-installed successfully !";

}  // namespace installer::text
