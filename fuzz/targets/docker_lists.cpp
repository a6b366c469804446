// The containers and services lists and the rows drawn from their elements.
#include "containers/container_lists.h"
#include "fuzz_support.h"

using namespace kavrel;

// Gives the same bytes to both readers, as a refusal by one says nothing about the other.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body = fuzz::bytesOf(data, size);
    if (const auto containers = readContainers(body)) {
        // Run for its own sake; the result is not looked at.
        listBody(false, *containers);
        for (const ContainerInfo& container : *containers)
            if (const auto row = containerRow(container))
                KAVREL_FUZZ_EXPECT(!row->id.isEmpty());
    }
    if (const auto services = readServices(body)) {
        // An element may give no row, but a row's status text has to agree with its `active` flag.
        for (const ServiceInfo& service : *services)
            if (const auto row = serviceRow(service))
                KAVREL_FUZZ_EXPECT(row->status.startsWith(row->active ? u"Running" : u"Stopped"));
    }
    return 0;
}
