#pragma once
// The menu the stand-in back office serves, and the pricing of order lines
// against it.
#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <vector>

namespace ovrin::devcloud {

using json = nlohmann::json;

struct Option {
    std::string id;
    std::string name;
    long long price = 0;
    int defaultQuantity = 0;
    int maxQuantity = 0;  // 0: one unit
};

struct Group {
    std::string id;
    std::string name;
    int minQuantity = 0;
    int maxQuantity = 0;  // 0: no limit (99)
    bool required = false;
    std::vector<Option> options;
};

struct Item {
    std::string id;
    std::string name;
    std::string categoryId;
    std::string description;
    // Paths on the devcloud ("/img/osh.svg"), joined to its address when served.
    std::string image;
    std::vector<std::string> images;
    long long price = 0;
    bool available = true;
    int sortOrder = 0;
    int portionG = 0;
    double kcal = 0;
    bool hasModifiers = false;
    std::vector<Group> groups;
};

struct Category {
    std::string id;
    std::string name;
    int sortOrder = 0;
};

struct Menu {
    std::vector<Category> categories;
    std::vector<Item> items;
    // A menu given whole through the admin interface is served as given.
    json raw;

    const Item* find(const std::string& id) const;
};

// The sample café menu.
Menu sampleMenu();
// `count` items over 20 categories, for benchmarks.
Menu bigMenu(int count);
// A menu record given by a test: served verbatim, read leniently for pricing.
Menu parseMenu(const json& record);

// The menu record the page reads; image paths are joined to `base`.
json menuJSON(const Menu& menu, const std::string& base);

// The least and greatest total of a group, and the units one option allows.
int groupMin(const Group& g);
int groupMax(const Group& g);
int optionMax(const Option& o);

struct PricedOrder {
    json items;  // the order's lines with names and prices
    long long total = 0;
};

// Checks the `items` of an order request against the menu and prices them;
// a message for people when a line does not fit.
std::expected<PricedOrder, std::string> priceOrder(const Menu& menu, const json& items);

}  // namespace ovrin::devcloud
