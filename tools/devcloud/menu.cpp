/*
 * Builds a menu, writes it out as the JSON record the page reads, and prices order lines against
 * it. A menu comes from the fixed sample, from a generated list of a given size, or from a JSON
 * record, and in each case the result is a Menu that menuJSON and priceOrder take as input. One
 * read from JSON also carries its source in raw, which menuJSON returns untouched while priceOrder
 * works from the parsed fields. Limits are stored as written, with 0 for unset, and become
 * effective ones through groupMin, groupMax and optionMax at pricing time.
 */
#include "menu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace ovrin::devcloud {

// Scans in order, so the first of two items with the same id wins. The pointer leads into items
// and is valid until that vector changes or the menu goes away.
const Item* Menu::find(const std::string& id) const {
    for (const auto& it : items)
        if (it.id == id) return &it;
    return nullptr;
}

// The stricter of the two settings wins: a required group with minimum 0 needs one unit, and a
// group not marked required with minimum 2 still needs two.
int groupMin(const Group& g) { return std::max(g.minQuantity, g.required ? 1 : 0); }
// The limit counts units over the whole group, not distinct options.
int groupMax(const Group& g) { return g.maxQuantity > 0 ? g.maxQuantity : 99; }
// An unset limit means one unit here, unlike in a group, where it means 99.
int optionMax(const Option& o) { return o.maxQuantity > 0 ? o.maxQuantity : 1; }

// ---- the sample menu ----------------------------------------------------------

namespace {

// Values follow the field order of Group (id, name, minimum, maximum, required, options) and of
// Option (id, name, price, default, maximum). So "size-std" is free with a default of 1, and
// "size-big" adds 9000.
Group sizeGroup() {
    return {"size", "O‘lchami", 1, 1, true, {{"size-std", "Oddiy", 0, 1, 0}, {"size-big", "Katta", 9000, 0, 0}}};
}

// The options allow 3 + 2 + 2 = 7 units between them but the group stops at 5, so an order can
// respect each option's limit and still be refused.
Group extrasGroup() {
    return {"extras",
            "Qo‘shimchalar",
            0,
            5,
            false,
            {{"cheese", "Pishloq", 4000, 0, 3},
             {"jalapeno", "Jalapeno", 3000, 0, 2},
             {"meat", "Qo‘shimcha go‘sht", 12000, 0, 2}}};
}

Group saucesGroup() {
    // No upper limit: any number of sauces, one of each.
    return {
        "sauces", "Souslar",
        0,        0,
        false,    {{"ketchup", "Ketchup", 0, 0, 0}, {"mayo", "Mayonez", 0, 0, 0}, {"hot", "Achchiq sous", 1000, 0, 0}}};
}

// Fills in what each sample item needs; the other fields keep their defaults, so an item starts
// out available and without groups.
Item item(std::string id, std::string name, std::string cat, long long price, int sort) {
    Item it;
    it.id = std::move(id);
    it.name = std::move(name);
    it.categoryId = std::move(cat);
    it.price = price;
    it.sortOrder = sort;
    return it;
}

// Takes and returns a reference so that it can wrap add() and be chained. The path is made from
// the id, which must be set already: "osh" gives "/img/osh.svg".
Item& withImage(Item& it) {
    it.image = "/img/" + it.id + ".svg";
    return it;
}

}  // namespace

// Besides plain dishes the sample covers the awkward cases: sold-out items, a category without
// items, a group without options, and groups on an item whose modifiers are off. Changing an entry
// can remove the one example of its case.
Menu sampleMenu() {
    Menu m;
    m.categories = {
        {"c-lavash", "Lavash va donar", 10},
        {"c-burger", "Burgerlar", 20},
        {"c-milliy", "Milliy taomlar", 30},
        {"c-salat", "Salatlar", 40},
        {"c-ichimlik", "Ichimliklar", 50},
        {"c-desert", "Shirinliklar", 60},
        {"c-muzqaymoq", "Muzqaymoq", 70},
        // No items: never shown.
        {"c-nonushta", "Nonushta", 0},
    };
    // The reference points into m.items, and the next add may move the whole vector. Each one must
    // therefore be finished with before another item is added, which the separate blocks below
    // ensure.
    auto add = [&](Item it) -> Item& { return m.items.emplace_back(std::move(it)); };

    {
        auto& it = withImage(add(item("lavash-mol", "Mol go‘shtli lavash", "c-lavash", 32000, 1)));
        it.description = "Yupqa lavashda mol go‘shti, yangi sabzavotlar va firma sousi.";
        it.portionG = 350;
        it.kcal = 620;
        it.hasModifiers = true;
        it.groups = {sizeGroup(), extrasGroup(), saucesGroup()};
    }
    {
        auto& it = withImage(add(item("lavash-tovuq", "Tovuq go‘shtli lavash", "c-lavash", 28000, 2)));
        it.description = "Qovurilgan tovuq, pomidor, bodring va sarimsoqli sous.";
        it.portionG = 330;
        it.kcal = 540.4;
        it.hasModifiers = true;
        it.groups = {sizeGroup(), extrasGroup(), saucesGroup()};
    }
    {
        // The picture comes only in `images`.
        auto& it = add(item("donar", "Donar kabob", "c-lavash", 35000, 3));
        it.images = {"/img/donar.svg"};
        it.description = "Non ichida mol go‘shti, piyoz va ko‘katlar.";
        it.portionG = 380;
    }
    {
        // Sold out with the lowest sort order: still listed after the available ones.
        auto& it = withImage(add(item("lavash-pishloq", "Pishloqli lavash", "c-lavash", 30000, 0)));
        it.available = false;
    }
    {
        auto& it = withImage(add(item("burger-klassik", "Klassik burger", "c-burger", 34000, 1)));
        it.description = "Mol go‘shtidan kotlet, cheddar, tuzlangan bodring.";
        it.portionG = 280;
        it.kcal = 690;
        it.hasModifiers = true;
        // Required single choice without a default: the guest must pick.
        it.groups = {
            {"bun", "Non turi", 0, 1, true, {{"bun-white", "Oq non", 0, 0, 0}, {"bun-dark", "Qora non", 2000, 0, 0}}},
            extrasGroup()};
    }
    {
        // Options listed but switched off: ordered without any.
        auto& it = add(item("burger-dubl", "Dubl chizburger", "c-burger", 46000, 2));
        it.description = "Ikki kotlet, ikki qavat pishloq.";
        // menuJSON still sends the group, but priceOrder refuses an order line that picks anything
        // from it.
        it.hasModifiers = false;
        it.groups = {extrasGroup()};
    }
    {
        auto& it = withImage(add(item("burger-tovuq", "Tovuqli burger", "c-burger", 31000, 3)));
        it.kcal = 560;
        it.hasModifiers = true;
        // Not flagged required, yet two units are needed.
        it.groups = {{"dips",
                      "Ikkita sous tanlang",
                      2,
                      2,
                      false,
                      {{"dip-bbq", "Barbekyu", 0, 0, 2},
                       {"dip-cheese", "Pishloqli", 0, 0, 2},
                       {"dip-garlic", "Sarimsoqli", 0, 0, 2}}}};
    }
    {
        auto& it = withImage(add(item("osh", "To‘y oshi", "c-milliy", 42000, 1)));
        it.description = "Devzira guruch, qo‘y go‘shti, sariq sabzi va no‘xat.";
        it.portionG = 400;
        it.kcal = 780;
        it.hasModifiers = true;
        // "qazi" and "salad" have no limit set and so allow one unit each, "quail" allows four,
        // and the group stops at four in all. The second group is required yet has nothing to
        // choose; priceOrder skips groups without options, or this dish could not be ordered.
        it.groups = {{"osh-extra",
                      "Qo‘shimcha",
                      0,
                      4,
                      false,
                      {{"qazi", "Qazi", 15000, 0, 0},
                       {"quail", "Bedana tuxumi", 3000, 0, 4},
                       {"salad", "Achchiq-chuchuk", 8000, 0, 0}}},
                     {"osh-empty", "Bo‘sh guruh", 1, 1, true, {}}};
    }
    {
        auto& it = withImage(add(item("lagmon", "Lag‘mon", "c-milliy", 36000, 2)));
        it.description = "Qo‘lda cho‘zilgan xamir, mol go‘shti va sabzavotli qayla.";
        it.portionG = 450;
        it.kcal = 650;
    }
    withImage(add(item("manti", "Manti (5 dona)", "c-milliy", 30000, 3))).portionG = 300;
    {
        auto& it = withImage(add(item("somsa", "Go‘shtli somsa", "c-milliy", 9000, 4)));
        it.description = "Tandirda yopilgan, qatlamli xamir.";
        it.kcal = 310;
    }
    add(item("shorva", "Sho‘rva", "c-milliy", 33000, 5)).available = false;
    withImage(add(item("achchiq-chuchuk", "Achchiq-chuchuk", "c-salat", 14000, 1))).portionG = 200;
    add(item("sezar", "Sezar salati", "c-salat", 32000, 2)).description = "Tovuq, romen bargi, parmezan, krutonlar.";
    {
        auto& it = withImage(add(item("choy", "Ko‘k choy", "c-ichimlik", 6000, 1)));
        it.hasModifiers = true;
        // The pot is a required choice with "pot-small" as its default. The default is just data
        // for the page: priceOrder does not add it, so the order has to name the pot.
        it.groups = {
            {"pot", "Hajmi", 1, 1, true, {{"pot-small", "Piyola", 0, 1, 0}, {"pot-big", "Choynak", 6000, 0, 0}}},
            {"sugar", "Shakar", 0, 3, false, {{"sugar-cube", "Qand", 0, 0, 3}, {"lemon", "Limon", 2000, 0, 0}}}};
    }
    withImage(add(item("kola", "Kola 0,5 l", "c-ichimlik", 9000, 2)));
    add(item("ayron", "Ayron", "c-ichimlik", 7000, 3));
    {
        auto& it = withImage(add(item("tarxun", "Tarxun limonadi", "c-ichimlik", 15000, 4)));
        it.hasModifiers = true;
        // The volume group has minimum 0 but is required, so groupMin makes it 1. The ice group is
        // optional, with a single option allowed once.
        it.groups = {{"volume", "Hajmi", 0, 1, true, {{"vol-04", "0,4 l", 0, 1, 0}, {"vol-07", "0,7 l", 6000, 0, 0}}},
                     {"ice", "Muz", 0, 1, false, {{"no-ice", "Muzsiz", 0, 0, 0}}}};
    }
    withImage(add(item("chakchak", "Chak-chak", "c-desert", 18000, 1))).description = "Asalli milliy shirinlik.";
    withImage(add(item("medovik", "Medovik", "c-desert", 22000, 2))).available = false;
    // A category with only sold-out items.
    withImage(add(item("plombir", "Plombir", "c-muzqaymoq", 12000, 1))).available = false;
    add(item("shokoladli", "Shokoladli muzqaymoq", "c-muzqaymoq", 14000, 2)).available = false;
    return m;
}

// Everything is derived from the index, so the same count gives the same menu. With a count of 0
// the 20 categories are still there, without items.
Menu bigMenu(int count) {
    Menu m;
    for (int c = 0; c < 20; ++c)
        m.categories.push_back({fmt::format("bc-{}", c + 1), fmt::format("Bo‘lim {}", c + 1), c + 1});
    for (int i = 0; i < count; ++i) {
        // For i = 45 this gives id "b-46", category "bc-6" (45 % 20 + 1) and price 10000 (5000 + 5
        // * 1000). Prices run from 5000 to 44000 and then repeat.
        Item it = item(fmt::format("b-{}", i + 1), fmt::format("Taom {}", i + 1), fmt::format("bc-{}", i % 20 + 1),
                       5000 + (i % 40) * 1000, i);
        // Two items in three get a picture; i = 2, 5, 8 and so on go without.
        if (i % 3 != 2) it.image = "/img/" + it.id + ".svg";
        // One item in eleven is sold out, starting with i = 10.
        it.available = i % 11 != 10;
        it.description = fmt::format("Namuna taom №{}", i + 1);
        it.portionG = 200 + i % 300;
        // Items with an even index carry modifiers, and the size group among them is required, so
        // an order for one has to name a size.
        if (i % 2 == 0) {
            it.hasModifiers = true;
            it.groups = {sizeGroup(), extrasGroup()};
        }
        m.items.push_back(std::move(it));
    }
    return m;
}

// ---- a menu given by a test -----------------------------------------------------

namespace {

// The readers here turn a missing key or a value of the wrong type into an empty default, where a
// plain get would throw. That is what lets a test pass an incomplete record.
std::string text(const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// Fractions count as numbers too and are cut to fit a whole T: 2.7 read as int gives 2.
template <class T>
T number(const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_number() ? it->get<T>() : T{};
}

// Just a JSON true counts; 1 and "true" both read as false.
bool flag(const json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

// Returns a reference, either into o or to one shared empty array, so callers can loop without a
// copy or a null check. It must not outlive o.
const json& array(const json& o, const char* key) {
    static const json empty = json::array();
    auto it = o.find(key);
    return it != o.end() && it->is_array() ? *it : empty;
}

}  // namespace

// Entries that are not objects are skipped, and bad fields fall back to defaults instead of
// failing the whole menu. raw is set before the type check, so a record that is, say, a string is
// still served as given, with no items to order.
Menu parseMenu(const json& record) {
    Menu m;
    m.raw = record;
    if (!record.is_object()) return m;
    for (const auto& c : array(record, "categories"))
        if (c.is_object()) m.categories.push_back({text(c, "id"), text(c, "name"), number<int>(c, "sortOrder")});
    for (const auto& i : array(record, "items")) {
        if (!i.is_object()) continue;
        // Description, pictures, sort order, portion and kcal are not copied: pricing does not
        // read them, and the page gets them from raw.
        Item it;
        it.id = text(i, "id");
        it.name = text(i, "name");
        it.categoryId = text(i, "categoryId");
        it.price = number<long long>(i, "price");
        // Only true makes an item orderable, as on the page.
        it.available = flag(i, "available");
        it.hasModifiers = flag(i, "hasModifiers");
        for (const auto& g : array(i, "modifierGroups")) {
            if (!g.is_object()) continue;
            // Limits are kept as given, 0 included; groupMin and groupMax interpret them when an
            // order is priced.
            Group grp{text(g, "id"),
                      text(g, "name"),
                      number<int>(g, "minQuantity"),
                      number<int>(g, "maxQuantity"),
                      flag(g, "required"),
                      {}};
            for (const auto& o : array(g, "options"))
                if (o.is_object())
                    grp.options.push_back({text(o, "id"), text(o, "name"), number<long long>(o, "price"),
                                           number<int>(o, "defaultQuantity"), number<int>(o, "maxQuantity")});
            it.groups.push_back(std::move(grp));
        }
        m.items.push_back(std::move(it));
    }
    return m;
}

// ---- the menu record ---------------------------------------------------------------

json menuJSON(const Menu& menu, const std::string& base) {
    // A null raw marks a menu built in code, whose record is put together below. A null record
    // given to parseMenu also ends up here and yields empty lists.
    if (!menu.raw.is_null()) return menu.raw;
    json cats = json::array();
    for (const auto& c : menu.categories) cats.push_back({{"id", c.id}, {"name", c.name}, {"sortOrder", c.sortOrder}});
    json items = json::array();
    for (const auto& it : menu.items) {
        json groups = json::array();
        for (const auto& g : it.groups) {
            json opts = json::array();
            for (const auto& o : g.options) {
                json oj = {{"id", o.id}, {"name", o.name}, {"price", o.price}};
                // An option's default and limit are written only when set, so a reader must take a
                // missing field as 0. The group limits below are written even when 0.
                if (o.defaultQuantity > 0) oj["defaultQuantity"] = o.defaultQuantity;
                if (o.maxQuantity > 0) oj["maxQuantity"] = o.maxQuantity;
                opts.push_back(std::move(oj));
            }
            groups.push_back({{"id", g.id},
                              {"name", g.name},
                              {"minQuantity", g.minQuantity},
                              {"maxQuantity", g.maxQuantity},
                              {"required", g.required},
                              {"options", std::move(opts)}});
        }
        json images = json::array();
        // The stored paths begin with a slash, so base must not end with one.
        for (const auto& p : it.images) images.push_back(base + p);
        // An item without a main picture gets an empty imageUrl, not the bare base, which would
        // read as a link. "donar" is such a case: its one picture is listed in images.
        json ij = {{"id", it.id},
                   {"name", it.name},
                   {"price", it.price},
                   {"categoryId", it.categoryId},
                   {"available", it.available},
                   {"sortOrder", it.sortOrder},
                   {"imageUrl", it.image.empty() ? std::string{} : base + it.image},
                   {"images", std::move(images)},
                   {"description", it.description},
                   {"hasModifiers", it.hasModifiers},
                   {"modifierGroups", std::move(groups)}};
        if (it.portionG > 0) ij["portionG"] = it.portionG;
        if (it.kcal > 0) ij["kcal"] = it.kcal;
        items.push_back(std::move(ij));
    }
    // nlohmann::json makes an object, not an array, of a braced list in which each element is a
    // pair starting with a string.
    return {{"categories", std::move(cats)}, {"items", std::move(items)}, {"currency", "UZS"}};
}

// ---- pricing an order ------------------------------------------------------------------

namespace {

// A whole number in [lo, hi], or none.
bool wholeIn(const json& v, long long lo, long long hi, long long& out) {
    // Tests the JSON type, not just the value, so 2.0 and "2" are refused. out is also written
    // when the number is out of range, so use it only after a true result.
    if (!v.is_number_integer()) return false;
    out = v.get<long long>();
    return out >= lo && out <= hi;
}

}  // namespace

// All or nothing: the first line that does not fit ends the call with its message, and no partial
// total gets out. The request supplies ids and quantities, while names and prices are taken from
// the menu, so a price sent by the client has no effect.
std::expected<PricedOrder, std::string> priceOrder(const Menu& menu, const json& items) {
    auto bad = [](std::string m) { return std::unexpected(std::move(m)); };
    if (!items.is_array() || items.empty()) return bad("Buyurtmada taom yo‘q");
    // This caps the lines, not the units; each line may still ask for up to 99.
    if (items.size() > 200) return bad("Buyurtmada juda ko‘p qator");
    PricedOrder out;
    out.items = json::array();
    for (const auto& line : items) {
        if (!line.is_object()) return bad("Buyurtma qatori noto‘g‘ri");
        auto idIt = line.find("menuItemId");
        if (idIt == line.end() || !idIt->is_string()) return bad("Buyurtma qatorida menuItemId yo‘q");
        const Item* item = menu.find(idIt->get<std::string>());
        if (!item) return bad("Menyuda bunday taom yo‘q: " + idIt->get<std::string>());
        if (!item->available) return bad("Taom tugagan: " + item->name);
        long long qty = 0;
        // A missing quantity becomes null, which wholeIn refuses, so there is no silent default of
        // 1. value() throws on anything but an object, hence the is_object check earlier.
        if (!wholeIn(line.value("quantity", json()), 1, 99, qty)) return bad("Noto‘g‘ri miqdor: " + item->name);

        json mods = json::array();
        // Missing and null modifiers both mean an empty list; any other type that is not an array
        // is an error.
        if (auto m = line.find("modifiers"); m != line.end() && !m->is_null()) {
            if (!m->is_array()) return bad("Tanlovlar ro‘yxati noto‘g‘ri: " + item->name);
            mods = *m;
        }
        if (!item->hasModifiers && !mods.empty()) return bad("Bu taomga tanlov qo‘shib bo‘lmaydi: " + item->name);

        // Units per option, summed over repeated entries.
        std::map<std::string, long long> chosen;
        for (const auto& mod : mods) {
            if (!mod.is_object()) return bad("Tanlov noto‘g‘ri: " + item->name);
            auto mid = mod.find("modifierId");
            long long q = 0;
            if (mid == mod.end() || !mid->is_string() || !wholeIn(mod.value("quantity", json()), 1, 99, q))
                return bad("Tanlov noto‘g‘ri: " + item->name);
            // Limits are checked against this sum. Two entries of "cheese" with 2 units each would
            // pass one by one, but together make 4, over its limit of 3.
            chosen[mid->get<std::string>()] += q;
        }

        long long unit = item->price;
        json lineMods = json::array();
        // Counts the chosen ids found in the groups on offer, for the comparison after the loop.
        std::size_t matched = 0;
        for (const auto& g : item->groups) {
            // Groups are offered only with hasModifiers, and never without options.
            if (!item->hasModifiers || g.options.empty()) continue;
            long long count = 0;
            for (const auto& o : g.options) {
                auto c = chosen.find(o.id);
                if (c == chosen.end()) continue;
                ++matched;
                if (c->second > optionMax(o))
                    return bad(fmt::format("{}: «{}» ko‘pi bilan {} ta", item->name, o.name, optionMax(o)));
                count += c->second;
                unit += o.price * c->second;
                // Entries come out in menu order with repeats merged, whatever the order in the
                // request.
                lineMods.push_back({{"modifierId", o.id},
                                    {"groupId", g.id},
                                    {"name", o.name},
                                    {"quantity", c->second},
                                    {"price", o.price}});
            }
            // Runs for groups with nothing chosen too, where count is 0; that is how a missing
            // required choice is caught.
            if (count < groupMin(g)) return bad(fmt::format("{}: «{}» tanlanmagan", item->name, g.name));
            if (count > groupMax(g))
                return bad(fmt::format("{}: «{}» ko‘pi bilan {} ta", item->name, g.name, groupMax(g)));
        }
        // An id that no offered group contains leaves matched short: "cheese" plus an unknown id
        // matches 1 of 2. Without this check the unknown choice would vanish from the order
        // unnoticed.
        if (matched != chosen.size()) return bad("Taomda bunday tanlov yo‘q: " + item->name);

        // Modifiers are priced per dish and then multiplied with it. "lavash-mol" at 32000 with
        // "size-big" (9000) and two "cheese" (2 * 4000) has a unit price of 49000, so three of
        // them add 147000.
        out.total += unit * qty;
        out.items.push_back({{"menuItemId", item->id},
                             {"name", item->name},
                             {"quantity", qty},
                             {"unitPrice", unit},
                             {"amount", unit * qty},
                             {"modifiers", std::move(lineMods)}});
    }
    return out;
}

}  // namespace ovrin::devcloud
