#pragma once
// The operator's side of an installation: waiting until the operator has turned
// the applied custom resource (CR) into a helm release, and naming the CR and its
// ingress classes.
#include <cstdint>
#include <string>

#include "pkg/op/answers.h"

namespace op {

// Waits up to `minutes` for the helm release named like the CR, then reports it
// (with showStatus: its status and the commands to edit the CR and restart the
// product). Without helm the wait is skipped. Throws RunEnd on the time-out
// and for a CR or CRD name that is no Kubernetes name.
void helmInstallStatus(const Answers& answers, const std::string& crdName, const std::string& crName, uint64_t minutes,
                       bool showStatus);

// Names the CR in the file (unless keepName) and, when the CR installs an ingress
// controller with the product, gives it ingress classes unique per product and
// namespace. The value of the function value updateCrNameAndIngress (hooks.h).
// Throws RunEnd.
void UpdateCrNameAndIngress(const Answers& answers, const std::string& crFile, bool keepName);

}  // namespace op
