// How a DVR's stored address is reached.
#pragma once

#include <string_view>

namespace orva {

enum class DvrAddressForm {
  kInternet,     // holds a dot: an IPv4 address or a host name
  kP2P,          // no dot: the DVR's P2P identifier
  kUnsupported,  // holds a colon: an IPv6 address or a port written into it
};

DvrAddressForm ClassifyDvrAddress(std::string_view address);

}  // namespace orva
