#include "core/p2p/dvr_address.h"

namespace orva {

DvrAddressForm ClassifyDvrAddress(std::string_view address) {
  // The links speak IPv4 to the stored port; a colon is never taken for a
  // P2P identifier or a host name.
  if (address.find(':') != std::string_view::npos) return DvrAddressForm::kUnsupported;
  if (address.find('.') != std::string_view::npos) return DvrAddressForm::kInternet;
  return DvrAddressForm::kP2P;
}

}  // namespace orva
