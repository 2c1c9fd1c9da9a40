// A StatusNotifierWatcher for tests: it owns org.kde.StatusNotifierWatcher
// on the session bus, as a desktop panel's watcher does, records the items
// that register with it, and reads and drives an item as a panel would:
// its properties, its menu over com.canonical.dbusmenu, a click on a menu
// item, the secondary activation. Tests that use it hold the display lock,
// so one watcher runs at a time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velquin::test {

class TrayWatcher {
 public:
  struct Item {
    std::string bus_name;
    std::string path;
  };
  struct MenuEntry {
    int id = 0;
    std::string type;  // "standard" or "separator"
    std::string label;
  };

  // The name is owned once the constructor returns (owned() says so).
  TrayWatcher();
  ~TrayWatcher();
  TrayWatcher(const TrayWatcher&) = delete;
  TrayWatcher& operator=(const TrayWatcher&) = delete;

  bool owned() const;
  // wait_for_item: the latest item that registered, waiting up to limit.
  std::optional<Item> wait_for_item(std::chrono::seconds limit);
  // forget_items: the next wait_for_item waits for a new registration.
  void forget_items();

  // item_text: a text property of the item ("Id", "IconName", …), empty
  // when it has none.
  std::string item_text(const Item& item, const char* property);
  // menu: the item's menu, top level, in order.
  std::vector<MenuEntry> menu(const Item& item);
  // click: the panel's "clicked" event on a menu entry.
  void click(const Item& item, int id);
  // secondary_activate: what a middle click on the icon sends.
  void secondary_activate(const Item& item);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// label_of: the text of a menu label (mnemonic underscores removed).
std::string label_of(const std::string& label);

}  // namespace velquin::test
