// SPDX-License-Identifier: Apache-2.0
// The metadata records' names and their JSON form.
#include "kit/plugin/metadata.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace kit::plugin {

namespace {

/// Writes one JSON object field by field straight into the answer: the whole answer is built in
/// one buffer, without a string per record or per field, so that answering the host's metadata
/// question touches little memory.
class ObjectAppender {
 public:
  explicit ObjectAppender(std::string& out) : out_(out) { out_.push_back('{'); }
  ObjectAppender(const ObjectAppender&) = delete;
  ObjectAppender& operator=(const ObjectAppender&) = delete;
  ~ObjectAppender() { out_.push_back('}'); }

  /// Starts a field and returns the buffer its value is to be appended to.
  std::string& Key(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    base::json::AppendString(out_, name);
    out_.push_back(':');
    return out_;
  }
  ObjectAppender& Text(std::string_view name, std::string_view text) {
    base::json::AppendString(Key(name), text);
    return *this;
  }
  ObjectAppender& Boolean(std::string_view name, bool flag) {
    Key(name).append(flag ? "true" : "false");
    return *this;
  }
  ObjectAppender& Integer(std::string_view name, int64_t number) {
    Key(name).append(std::to_string(number));
    return *this;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void appendVersion(std::string& out, const VersionType& version) {
  ObjectAppender(out)
      .Integer("Major", version.Major)
      .Integer("Minor", version.Minor)
      .Integer("Build", version.Build);
}

/// A list: null when absent.
template <class Item, class AppendItem>
void appendList(std::string& out, const OptionalList<Item>& list, AppendItem append_item) {
  if (!list) {
    out.append("null");
    return;
  }
  out.push_back('[');
  for (size_t i = 0; i < list->size(); ++i) {
    if (i > 0) out.push_back(',');
    append_item(out, (*list)[i]);
  }
  out.push_back(']');
}

void appendText(std::string& out, const std::string& text) { base::json::AppendString(out, text); }

void appendFlag(std::string& out, const Flag& flag) {
  ObjectAppender(out)
      .Text("Name", flag.Name)
      .Text("Description", flag.Description)
      .Boolean("HasValue", flag.HasValue)
      .Boolean("Hidden", flag.Hidden);
}

void appendCommand(std::string& out, const Command& command) {
  ObjectAppender object(out);
  object.Text("Namespace", command.Namespace)
      .Text("Name", command.Name)
      .Text("Alias", command.Alias);
  appendList(object.Key("Aliases"), command.Aliases, appendText);
  object.Text("Description", command.Description).Text("Usage", command.Usage);
  appendList(object.Key("Flags"), command.Flags, appendFlag);
  object.Boolean("Hidden", command.Hidden).Text("Stage", command.Stage);
}

void appendNamespace(std::string& out, const Namespace& space) {
  ObjectAppender object(out);
  object.Text("ParentName", space.ParentName).Text("Name", space.Name);
  appendList(object.Key("Aliases"), space.Aliases, appendText);
  object.Text("Description", space.Description).Text("Stage", space.Stage);
}

/// About the size of the answer: its texts plus room for the names and marks around them. The
/// buffer is then allocated once, and no larger than needed: the allocator writes a header right
/// after it, and room far beyond the answer would cost a page touched for nothing.
size_t answerSize(const PluginMetadata& metadata) {
  constexpr size_t kPerRecord = 128;  // field names, quotes, commas, braces, numbers
  auto texts = [](const OptionalList<std::string>& list) {
    size_t size = 0;
    if (list) {
      for (const std::string& text : *list) size += text.size() + 3;
    }
    return size;
  };
  size_t size = 4 * kPerRecord + metadata.Name.size() + texts(metadata.Aliases);
  if (metadata.Namespaces) {
    for (const Namespace& space : *metadata.Namespaces) {
      size += kPerRecord + space.ParentName.size() + space.Name.size() + texts(space.Aliases) +
              space.Description.size() + space.Stage.size();
    }
  }
  if (metadata.Commands) {
    for (const Command& command : *metadata.Commands) {
      size += kPerRecord + command.Namespace.size() + command.Name.size() + command.Alias.size() +
              texts(command.Aliases) + command.Description.size() + command.Usage.size() +
              command.Stage.size();
      if (command.Flags) {
        for (const Flag& flag : *command.Flags) {
          size += kPerRecord / 2 + flag.Name.size() + flag.Description.size();
        }
      }
    }
  }
  return size;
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
  std::string out;
  out.reserve(answerSize(metadata));
  {
    ObjectAppender object(out);
    object.Text("Name", metadata.Name);
    appendList(object.Key("Aliases"), metadata.Aliases, appendText);
    appendVersion(object.Key("Version"), metadata.Version);
    appendVersion(object.Key("MinCliVersion"), metadata.MinCliVersion);
    appendList(object.Key("Namespaces"), metadata.Namespaces, appendNamespace);
    appendList(object.Key("Commands"), metadata.Commands, appendCommand);
    appendVersion(object.Key("SDKVersion"), metadata.SDKVersion);
    object.Boolean("DelegateBashCompletion", metadata.DelegateBashCompletion);
  }
  return out;
}

}  // namespace kit::plugin
