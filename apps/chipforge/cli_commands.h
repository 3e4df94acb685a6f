#pragma once
// The subcommands of chipforge, each a function over parsed options.
#include <optional>
#include <string>
#include <vector>

#include "cli.h"

namespace chipforge {

// Everything that shapes the code buffer, the option bytes and the serial settings.
struct JobOptions {
  std::vector<std::string> files;  // FILE or FILE@ADDR (hex)
  std::string part;
  std::string loadAddress;  // hex; where files without @ADDR land
  bool iap = false;         // files land at the part's "IAP (Data)" address
  std::string area = "whole";
  std::string ispSize;
  std::string iapSize;
  std::vector<std::string> options;  // NAME=on|off
  std::string hwwidl;                // on|off
  std::string hwps;
  std::string isp;  // "default" or a file
  std::string maxCount;
  std::string serialString;
  std::string serialNumber;  // hex
  std::string serialAddress; // hex
  bool serialIncrement = false;
};

int CmdParts(Output& out);
int CmdDetect(const Globals& g, Output& out, const std::string& part);
int CmdProgram(const Globals& g, Output& out, const JobOptions& job);
int CmdRead(const Globals& g, Output& out, const std::string& part, const std::string& file);
int CmdFirmwareCheck(const Globals& g, Output& out);
int CmdFirmwareUpdate(const Globals& g, Output& out, bool force);
int CmdProjectSave(const Globals& g, Output& out, const JobOptions& job, const std::string& file);
int CmdProjectShow(Output& out, const std::string& file);
int CmdOffline(const Globals& g, Output& out, const JobOptions& job);

}  // namespace chipforge
