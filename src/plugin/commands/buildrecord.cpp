#include "plugin/commands/buildrecord.h"

namespace tfd::commands {

base::Error BuildRecord::Run(const base::cli::Context& flags, tfd::Context& context) {
  kit::terminal::terminalUI ui = kit::terminal::NewUI();
  return Run(flags, context, ui);
}

base::Error BuildRecord::Run(const base::cli::Context&, tfd::Context&, kit::terminal::UI&) {
  return base::Error();
}

}  // namespace tfd::commands
