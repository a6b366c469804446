#include "collectors/collector.h"

#include "exposition.h"

namespace kavrel::brain {

namespace {

class Disks final : public Collector {
public:
    explicit Disks(const CollectorContext& context)
        : m_roots(context.roots), m_space(context.spaceOf, context.deadline / 2) {}
    void read() override { m_disks = readDisks(m_roots, std::ref(m_space)); }
    void fill(Reading& reading) const override { reading.disks = m_disks; }

private:
    const SystemRoots m_roots;
    BoundedSpace m_space;
    QList<Disk> m_disks;
};

void expose(const Reading& r, Exposition& out) {
    const auto labels = [](const Disk& d) {
        return label("device", d.name) + ',' + label("mountpoint", d.mountPoint);
    };
    out.each(
        "kavrel_filesystem_size_bytes", "gauge", "Size of a mounted filesystem.", r.disks,
        [](const Disk& d) { return d.space.total; }, labels);
    out.each(
        "kavrel_filesystem_used_bytes", "gauge", "Space in use on a mounted filesystem.", r.disks,
        [](const Disk& d) { return d.space.used; }, labels);
}

} // namespace

CollectorKind disksCollector() {
    return {"disks", makeCollector<Disks>, nullptr, expose, {}};
}

} // namespace kavrel::brain
