// The host side of urid:map for the LV2 tests: URIs numbered from 1 in the order first asked for.
#pragma once

#include <lv2/urid/urid.h>

#include <string>
#include <vector>

namespace vexal::test {

class UridTable {
 public:
  UridTable() : map{this, &UridTable::mapUri}, feature{LV2_URID__map, &map} {}
  UridTable(const UridTable&) = delete;
  UridTable& operator=(const UridTable&) = delete;

  LV2_URID operator()(const std::string& uri) {
    for (std::size_t i = 0; i < uris.size(); ++i) {
      if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
    }
    uris.push_back(uri);
    return static_cast<LV2_URID>(uris.size());
  }
  const LV2_Feature* mapFeature() const { return &feature; }

 private:
  static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
    return (*static_cast<UridTable*>(handle))(uri);
  }

  std::vector<std::string> uris;
  LV2_URID_Map map;
  LV2_Feature feature;
};

}  // namespace vexal::test
