#pragma once
// A node of the observable data tree: its name, the group that holds it, its id in the tree's
// registry and its table of named commands. Groups and typed values both derive from it.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "corvane/core/noncopyable.h"
#include "corvane/data/command_response.h"
#include "corvane/data/data_command.h"

namespace corvane::data {

class DataGroup;
class DataRegistry;
struct CallerID;

class Data : private corvane::noncopyable {
 public:
  static constexpr std::int32_t INVALID_ID = -1;

  using Handler = std::function<CommandResponse(const DataCommand&, const CallerID&)>;

  // One named command: a sentence for people, the name of the undo action it opens (its own
  // name when absent) and the handler that does the work.
  struct CommandProcessor {
    CommandProcessor(const char* description, Handler handler,
                     std::optional<const char*> undoActionName = std::nullopt)
        : description(description), undoActionName(undoActionName), handler(std::move(handler)) {}
    virtual ~CommandProcessor() = default;
    CommandProcessor(const CommandProcessor&) = default;
    CommandProcessor& operator=(const CommandProcessor&) = default;

    const char* description;
    std::optional<const char*> undoActionName;
    Handler handler;
  };

  explicit Data(std::string name);
  virtual ~Data();

  // The dotted path of this object below relative_to; with none, from the top of the tree. No
  // result when relative_to is not an ancestor.
  virtual std::optional<std::string> GetEndpoint(const DataGroup* relative_to = nullptr) const;

  // Moves the object into a registry (or out of one, with none). An object without a wanted id
  // takes the registry's next id; one with an id set by SetId asks to be entered under it.
  virtual void SetRegistry(DataRegistry* registry);

  // Gives an unregistered object the id it wants to be entered under (kept ids of stored trees).
  void SetId(std::int32_t id);

  const std::string& GetName() const { return name_; }
  std::int32_t GetId() const { return id_; }
  DataRegistry* GetRegistry() const { return registry_; }
  // Whether the registry's table holds this object under its id (false after a refused id).
  bool IsRegistered() const { return entered_; }
  DataGroup* GetParent() const { return parent_; }
  // Set by the group that takes or releases the object.
  void SetParent(DataGroup* parent) { parent_ = parent; }

  // Enters a command under its name; the first command of a name stays.
  void AddCommand(const std::string& name, CommandProcessor processor);
  // Enters a command under its name in place of one already there.
  void ReplaceCommand(const std::string& name, CommandProcessor processor);
  bool HasCommand(const std::string& name) const { return Commands().count(name) != 0; }
  const std::map<std::string, CommandProcessor>& GetCommands() const { return Commands(); }

  // Runs the named command, as one undo action unless an action is already open, and reports
  // its run time in whole milliseconds.
  CommandResponse ProcessCommand(const DataCommand& command, const CallerID& caller);

 protected:
  // Enters the commands every object of the class has. The table is made on its first use, so
  // the many objects whose commands never run (a restored tree's values) cost no table; these
  // commands still come before any other, as if entered at construction.
  virtual void AddStandardCommands() {}

  // Binds a member function of the derived class as a command handler.
  template <class Derived>
  void AddMemberCommand(const std::string& name, const char* description,
                        CommandResponse (Derived::*member)(const DataCommand&, const CallerID&),
                        std::optional<const char*> undoActionName = std::nullopt) {
    Derived* self = static_cast<Derived*>(this);
    AddCommand(name, CommandProcessor(
                         description,
                         [self, member](const DataCommand& command, const CallerID& caller) {
                           return (self->*member)(command, caller);
                         },
                         undoActionName));
  }

 private:
  friend class DataRegistry;
  void LeaveRegistry();
  // The table, with the standard commands entered first.
  const std::map<std::string, CommandProcessor>& Commands() const;
  // Called by a registry that dies while the object still lives: drop the link without
  // reaching back into the dying registry.
  void ForgetRegistry() {
    registry_ = nullptr;
    entered_ = false;
    id_ = INVALID_ID;
  }

  std::string name_;
  DataGroup* parent_ = nullptr;
  std::int32_t id_ = INVALID_ID;
  DataRegistry* registry_ = nullptr;
  // Whether the registry's table holds this object under id_. A refused wanted id leaves the
  // object outside the table, and its later departure must not erase the entry of the object
  // that does hold that id.
  bool entered_ = false;
  bool standardCommandsAdded_ = false;
  std::map<std::string, CommandProcessor> commands_;
};

}  // namespace corvane::data
