#pragma once
// Which model a device is, finer than its family name: from its "Family" or "Product", the last item of
// its "ManufacturerSpecificInformation" and its network address under the maker's OUI. A failing property
// read raises the device layer's exception; a device without "DeviceMACAddress" lies outside every range.
#include <cstdint>
#include <string>
#include <vector>

#include <wx/string.h>

#include "foundation/StringHelpers.h"
#include "tools/common/Device.h"

bool isOrbaTARN3Device(kzKESTO::acquire::Device* device);
bool isZNQTARN3Model(kzKESTO::acquire::Device* device);
bool isOrbaRIDGEXDevice(kzKESTO::acquire::Device* device);
bool isZNQCAGT1Device(kzKESTO::acquire::Device* device);
bool isZNQRIDGEModel(kzKESTO::acquire::Device* device);
bool isOrbaRIDGEYDevice(kzKESTO::acquire::Device* device);

// The last ";" item of "ManufacturerSpecificInformation" when it holds no "=" between other characters;
// empty without the property.
std::string readProductFromManufacturerInfo(kzKESTO::acquire::Device* device);

// Splits text at any of the separator characters into its non-empty tokens; returns their count.
inline uint64_t splitTokens(const std::string& text, const std::string& separators,
                            std::vector<std::string>& tokens) {
    return kz::splitString(text, separators, tokens);
}

// A model code: four "-" separated parts ("\-" keeps a "-" inside a part) of 3, 6, 6 and 4 characters,
// the fourth beginning with start.
bool hasProductCodeForm(const wxString& text, const wxString& start);
