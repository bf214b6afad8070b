// The metadata records' names and their JSON form.
#include "kit/plugin/metadata.h"

#include <string_view>

#include "base/json.h"

namespace kit::plugin {

namespace {

using base::json::ObjectWriter;

std::string versionJSON(const VersionType& version) {
  return ObjectWriter()
      .Field("Major", version.Major)
      .Field("Minor", version.Minor)
      .Field("Build", version.Build)
      .Finish();
}

/// A list whose items are already written JSON: null when absent.
template <class Item, class WriteItem>
std::string listJSON(const OptionalList<Item>& list, WriteItem write_item) {
  if (!list) return "null";
  std::string out = "[";
  for (size_t i = 0; i < list->size(); ++i) {
    if (i > 0) out += ',';
    out += write_item((*list)[i]);
  }
  return out + "]";
}

std::string textJSON(const std::string& text) {
  std::string out;
  base::json::AppendString(out, text);
  return out;
}

std::string flagJSON(const Flag& flag) {
  return ObjectWriter()
      .Field("Name", std::string_view(flag.Name))
      .Field("Description", std::string_view(flag.Description))
      .Field("HasValue", flag.HasValue)
      .Field("Hidden", flag.Hidden)
      .Finish();
}

std::string commandJSON(const Command& command) {
  return ObjectWriter()
      .Field("Namespace", std::string_view(command.Namespace))
      .Field("Name", std::string_view(command.Name))
      .Field("Alias", std::string_view(command.Alias))
      .RawField("Aliases", listJSON(command.Aliases, textJSON))
      .Field("Description", std::string_view(command.Description))
      .Field("Usage", std::string_view(command.Usage))
      .RawField("Flags", listJSON(command.Flags, flagJSON))
      .Field("Hidden", command.Hidden)
      .Field("Stage", std::string_view(command.Stage))
      .Finish();
}

std::string namespaceJSON(const Namespace& space) {
  return ObjectWriter()
      .Field("ParentName", std::string_view(space.ParentName))
      .Field("Name", std::string_view(space.Name))
      .RawField("Aliases", listJSON(space.Aliases, textJSON))
      .Field("Description", std::string_view(space.Description))
      .Field("Stage", std::string_view(space.Stage))
      .Finish();
}

std::vector<std::string> nameThenList(const std::string& name,
                                      const OptionalList<std::string>& list) {
  std::vector<std::string> names{name};
  if (list) names.insert(names.end(), list->begin(), list->end());
  return names;
}

}  // namespace

std::string VersionType::String() const {
  return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Build);
}

std::vector<std::string> Command::NameAndAliases() const {
  if ((!Aliases || Aliases->empty()) && !Alias.empty()) return {Name, Alias};
  return nameThenList(Name, Aliases);
}

std::vector<std::string> Namespace::NameAndAliases() const { return nameThenList(Name, Aliases); }

std::vector<std::string> PluginMetadata::NameAndAliases() const {
  return nameThenList(Name, Aliases);
}

std::string EncodeMetadata(const PluginMetadata& metadata) {
  return ObjectWriter()
      .Field("Name", std::string_view(metadata.Name))
      .RawField("Aliases", listJSON(metadata.Aliases, textJSON))
      .RawField("Version", versionJSON(metadata.Version))
      .RawField("MinCliVersion", versionJSON(metadata.MinCliVersion))
      .RawField("Namespaces", listJSON(metadata.Namespaces, namespaceJSON))
      .RawField("Commands", listJSON(metadata.Commands, commandJSON))
      .RawField("SDKVersion", versionJSON(metadata.SDKVersion))
      .Field("DelegateBashCompletion", metadata.DelegateBashCompletion)
      .Finish();
}

}  // namespace kit::plugin
