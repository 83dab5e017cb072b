#pragma once
// Readiness waits of an installed custom resource (CR): the operator, the
// ingress controllers the CR switches on, the message broker, the database and
// the product's stateful sets with their claims, one after another. The first
// wait that fails collects "failed_" diagnostics, writes the check ZIP when asked
// and throws RunEnd with the stop line.
#include <string>
#include <utility>

#include "blueprint-library/pkg/cloud/k8s/k8s_resource.h"
#include "pkg/op/diagnostics.h"

namespace op {

void waitAll(const CheckContext& ctx, const std::string& crName);

void waitPodsAndPvcs(const CheckContext& ctx, const std::string& crFile, const std::string& installKey,
                     const std::string& replicaKey, const std::string& stsName, const std::string& claimBase);

void waitDeployment(const CheckContext& ctx, const std::string& name);
void waitPod(const CheckContext& ctx, const std::string& name);
void waitPvc(const CheckContext& ctx, const std::string& name);

// The awaited resource and the wait's error text ("" when it became ready).
std::pair<bl::k8s::Resource, std::string> waitForDeployment(const CheckContext& ctx, const std::string& name,
                                                            unsigned minutes);
std::pair<bl::k8s::Resource, std::string> waitForPod(const CheckContext& ctx, const std::string& name,
                                                     unsigned minutes);
std::pair<bl::k8s::Resource, std::string> waitForPvc(const CheckContext& ctx, const std::string& name,
                                                     unsigned minutes);

}  // namespace op
