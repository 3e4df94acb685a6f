// chipforge project form: the release form of a project file, as the window shows and prints it.
#include <memory>
#include <sstream>

#include "cli_common.h"
#include "programmer/project_form.h"

namespace chipforge {

void AddProjectFormCommand(CLI::App& project, Commands& commands) {
  auto file = std::make_shared<std::string>();
  auto* cmd = project.add_subcommand("form", "Write the release form of a project file (\"TPJ Form List\").");
  cmd->add_option("FILE", *file, "The project file.\ne.g. app.tpj")->required();
  commands.push_back({cmd, "project form", [file](const Globals&, Output& out) -> int {
                        Resources res;
                        if (int rc = res.Load(out); rc != kExitOk) return rc;
                        // "MCU Body" is the project's own part: there is no selection here.
                        auto form = programmer::BuildProjectForm(*file, "", res.records);
                        if (!form) return FileError(out, form.error());
                        std::istringstream lines(form.value());
                        for (std::string line; std::getline(lines, line);) out.Line(line);
                        out.Result().Str("file", *file).Str("form", form.value());
                        return kExitOk;
                      }});
}

}  // namespace chipforge
