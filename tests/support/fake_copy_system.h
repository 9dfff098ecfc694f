// A fake of the splash copy's steps (platform/copy_system.h) over a world held in memory:
// folders, plain files, symbolic links and FIFOs on several volumes, seen as a POSIX system
// sees them or as Wine shows them to a Windows program. The world can change before any step
// and, under Wine, between an open and the system's naming of the opened file; the fake
// records what the copy read and wrote and which entries it made, renamed and removed, so that
// a test can hold the sequence to "reads only the file it checked, writes only the splash it
// checked". Portable and header-only: no system headers, for the native and the Windows unit
// tests alike. Nothing here decides what the copy does.
#pragma once

#include "platform/copy_system.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrelle::testing {

using NodeId = std::size_t;

enum class FakeKind { kFolder, kFile, kLink, kOther };

// The two systems the fake plays.
enum class FakeProfile {
    // Lookups beneath a folder keep beneath it; a lookup with no link followed refuses a link on
    // its way and opens one at its last name as itself; a file is named by the entry it was
    // opened through, as /proc names it (" (deleted)" once that entry is gone).
    kPosix,
    // A Windows program under Wine: it sees no Unix link, so every lookup follows every link,
    // and none keeps beneath a folder; an opened file is named by a realpath of the name it was
    // opened by, made by the system just after the open (the world may change in between) and
    // kept from then on; the volume of a name is the one its resolved path lies on.
    kWine,
};

// The run ended by the system in the middle of a step (under Wine, a write past the file-size
// limit ends the process): thrown through the copy, whose handles then leave their names.
struct FakeRunKilled {};

struct FakeNode {
    FakeKind kind = FakeKind::kFile;
    FileIdentity identity;
    // The folder the node was made in: what lies inside the pack is told by this, whatever the
    // world has become meanwhile.
    std::optional<NodeId> bornIn;

    // A folder.
    std::map<std::string, NodeId> entries;
    bool takesNewFiles = true;
    bool namesCanGo = true;  // false: append-only
    bool listable = true;

    // A plain file: its bytes, and which of them take room on the disk (a hole takes none).
    std::string bytes;
    std::vector<bool> allocatedBytes;
    std::string owner = "ann";
    std::string access = "rw-r--r--";  // its permission bits and access list, as one text
    std::map<std::string, std::string> attributes;
    bool refusedAttributes = false;
    bool writable = true;
    bool madeByTheCopy = false;

    // A symbolic link.
    std::string target;

    std::uint64_t allocated() const {
        return static_cast<std::uint64_t>(
            std::count(allocatedBytes.begin(), allocatedBytes.end(), true));
    }
};

struct FakeVolume {
    NodeId root = 0;
    std::uint64_t freeSpace = 1U << 20U;
};

// What the copy did, step by step, as the fake carried it out.
struct FakeRecord {
    std::vector<NodeId> read;     // copyBytes' sources
    std::vector<NodeId> written;  // copyBytes' and setSize's targets
    struct EntryChange {
        NodeId folder;
        std::string name;
        NodeId node;
        enum class How { kMade, kNamed, kRenamedOver, kRenamedAway, kRemoved } how;
    };
    std::vector<EntryChange> entries;
    std::vector<std::pair<std::string, NodeId>> foldersOpened;  // path asked, folder given
    // Each lookAt of a name in a folder, and the entry at that name as it opened (no link
    // followed): which file the copy looked at, whatever the system's lookup made of it.
    struct Lookup {
        NodeId folder;
        std::string name;
        std::optional<NodeId> entry;
    };
    std::vector<Lookup> lookups;
};

// The world: nodes, volumes, the account that runs the copy, what the system lets it do, the
// faults a row sets, and the hook that changes the world between steps.
class FakeWorld {
public:
    FakeWorld() { addVolume(); }

    // --- the system's ways ------------------------------------------------------------------
    std::string account = "ann";
    std::map<char, std::string> drives{{'Z', "/"}};  // Wine's drive letters and their folders
    bool unnamedFiles = true;                        // POSIX: the system makes files without a name
    bool workingLocks = true;
    bool accessCanBeGiven = true;   // a new file can be given the splash's access list
    bool newFilesReadOnly = false;  // a umask that takes the owner's write from a new file
    std::string newFileAccess = "rw-r--r--";   // what any new file in a folder gets
    std::optional<std::uint64_t> largestFile;  // the file-size limit
    std::size_t longestPath = 4096;            // a name the system gives an open file, at most
    std::set<NodeId> heldByAnotherRun;

    // --- faults -----------------------------------------------------------------------------
    // giveWhatItHas says it gave everything and gives nothing.
    bool accessSetsTakeNoEffect = false;
    // unforeseeableBits always gives these.
    std::optional<std::uint64_t> fixedBits;
    // A node named elsewhere than where it lies (a path of another mount namespace, the name a
    // removed entry had), as a Unix path.
    std::map<NodeId, std::string> locatedAs;
    // Files the copy makes read back as owned by this owner, whatever they were given.
    std::optional<std::string> newFileOwnerReadsAs;
    // Opening a looked-at file for reading opens its name again, and meets what that leads to now.
    bool reopensByName = false;

    // --- the hook -------------------------------------------------------------------------------
    // Called at every moment the world may change: before each step, and under Wine between an
    // open and its naming, with the step that comes next ("lookAt", "nameAfterTheOpen", ...).
    // Moments are counted from 0.
    std::function<void(FakeWorld&, int moment, std::string_view step)> beforeMoment;
    void moment(std::string_view step) {
        steps_.emplace_back(step);
        const int now = moments_++;
        if (beforeMoment) beforeMoment(*this, now, step);
    }
    int moments() const { return moments_; }
    // The step moment k came before; "the end" after the last.
    std::string stepAt(int k) const {
        const auto index = static_cast<std::size_t>(k);
        return k >= 0 && index < steps_.size() ? steps_[index] : "the end";
    }
    // Changes the world before moment k, once.
    void changeBefore(int k, std::function<void(FakeWorld&)> change) {
        beforeMoment = [k, change = std::move(change)](FakeWorld& world, int now,
                                                       std::string_view) {
            if (now == k) change(world);
        };
    }
    // Nodes a test refers to by a name of its own (the splash kept aside, a link of another
    // process's), whatever entries lead to them.
    std::map<std::string, NodeId> marked;

    FakeRecord record;
    bool killed = false;
    std::map<NodeId, int> openHandles;    // the copy's open handles, per node
    std::map<NodeId, int> heldByThisRun;  // what the copy holds or has locked

    // --- building and changing the world (what the test and the other processes do) ---------
    NodeId root() const { return volumes_.front().root; }
    FakeNode& node(NodeId id) { return nodes_.at(id); }
    const FakeNode& node(NodeId id) const { return nodes_.at(id); }
    FakeVolume& volumeOf(NodeId id) {
        return volumes_.at(static_cast<std::size_t>(node(id).identity.volume - 1));
    }
    bool isVolumeRoot(NodeId id) const {
        return std::any_of(volumes_.begin(), volumes_.end(),
                           [id](const FakeVolume& v) { return v.root == id; });
    }

    NodeId folder(std::string_view path) {
        return place(path, newNode(FakeKind::kFolder, volumeAt(path)));
    }
    NodeId file(std::string_view path, std::string bytes) {
        return place(path, newFile(std::move(bytes), volumeAt(path)));
    }
    NodeId link(std::string_view path, std::string target) {
        const NodeId id = newNode(FakeKind::kLink, volumeAt(path));
        node(id).target = std::move(target);
        return place(path, id);
    }
    NodeId fifo(std::string_view path) {
        return place(path, newNode(FakeKind::kOther, volumeAt(path)));
    }
    // A folder that is the root of a volume of its own, at path.
    NodeId mountVolume(std::string_view path) { return place(path, addVolume()); }
    // A file the copy makes in folder, with no name yet.
    NodeId madeFile(NodeId folderId) {
        const NodeId id = newFile("", node(folderId).identity.volume);
        node(id).bornIn = folderId;
        node(id).madeByTheCopy = true;
        return id;
    }

    // The entry at path, no link followed; nothing where there is none.
    std::optional<NodeId> find(std::string_view path) const {
        NodeId here = root();
        for (const std::string& name : namesOf(path)) {
            const FakeNode& folderNode = node(here);
            const auto found = folderNode.entries.find(name);
            if (folderNode.kind != FakeKind::kFolder || found == folderNode.entries.end()) {
                return std::nullopt;
            }
            here = found->second;
        }
        return here;
    }
    NodeId at(std::string_view path) const { return find(path).value(); }

    // Puts node at path (replacing what was there), removes the entry at path, renames one.
    void put(std::string_view path, NodeId id) { parentOf(path).entries[lastName(path)] = id; }
    void unlink(std::string_view path) { parentOf(path).entries.erase(lastName(path)); }
    void rename(std::string_view from, std::string_view to) {
        const NodeId id = at(from);
        unlink(from);
        put(to, id);
    }

    // Gives a file these bytes, every one of them taking room.
    void rewrite(NodeId id, std::string bytes) {
        node(id).allocatedBytes.assign(bytes.size(), true);
        node(id).bytes = std::move(bytes);
    }

    // Makes a file sparse: size bytes of which only the first allocated take room.
    void makeSparse(NodeId id, std::size_t size, std::size_t allocated) {
        FakeNode& fileNode = node(id);
        fileNode.bytes.resize(size, '\0');
        fileNode.allocatedBytes.assign(size, false);
        std::fill_n(fileNode.allocatedBytes.begin(), std::min(allocated, size), true);
    }

    // The names a node has: the entries of every folder that lead to it.
    std::uint32_t namesOfNode(NodeId id) const {
        std::uint32_t names = 0;
        for (const FakeNode& each : nodes_) {
            if (each.kind != FakeKind::kFolder) continue;
            for (const auto& entry : each.entries) names += entry.second == id ? 1 : 0;
        }
        return names;
    }

    // Whether node was born inside folder, at any depth.
    bool bornInside(NodeId id, NodeId folderId) const {
        for (std::optional<NodeId> in = node(id).bornIn; in; in = node(*in).bornIn) {
            if (*in == folderId) return true;
        }
        return false;
    }

    // --- lookups -------------------------------------------------------------------------------
    // The folders from the world's root to a node: (name, node), the root first with no name.
    using Trail = std::vector<std::pair<std::string, NodeId>>;

    // Where a folder now lies, found from the root through folders alone; nothing where it lies
    // nowhere (removed).
    std::optional<Trail> trailOf(NodeId id) const {
        Trail trail{{"", root()}};
        std::set<NodeId> seen;
        if (findFrom(id, trail, seen)) return trail;
        return std::nullopt;
    }

    // A path that leads to the node through folders alone; nothing where none does.
    std::optional<std::string> pathTo(NodeId id) const {
        if (id == root()) return "/";
        for (std::size_t index = 0; index < nodes_.size(); ++index) {
            for (const auto& [name, child] : nodes_[index].entries) {
                if (child != id) continue;
                const auto trail = trailOf(index);
                if (trail) return (trail->size() > 1 ? pathOf(*trail) : "") + "/" + name;
            }
        }
        return std::nullopt;
    }

    enum class Follow { kBeneath, kAnywhere, kNone };
    struct Walked {
        std::optional<Trail> trail;  // ends at what the walk found
        CopySystem::Refusal refusal = CopySystem::Refusal::kNone;
    };
    // Walks relative ("a/b") from the end of trail. kBeneath: links followed while the walk keeps
    // beneath where it began, an absolute one or a ".." above it refuses; kAnywhere: every link
    // followed; kNone: no ".." above where it began, a link on the way refuses and one at the
    // last name is the end.
    Walked walk(Trail trail, std::string_view relative, Follow follow) const {
        const std::size_t floor = trail.size();
        std::deque<std::string> names;
        for (std::string& name : namesOf(relative)) names.push_back(std::move(name));
        int linksFollowed = 0;
        while (!names.empty()) {
            const std::string name = names.front();
            names.pop_front();
            if (name.empty() || name == ".") continue;
            if (name == "..") {
                if (follow != Follow::kAnywhere && trail.size() <= floor) return refused(kLeadsOut);
                if (trail.size() > 1) trail.pop_back();
                continue;
            }
            CopySystem::Refusal refusal = CopySystem::Refusal::kNone;
            const std::optional<NodeId> next = entryOf(trail.back().second, name, refusal);
            if (!next) return refused(refusal);
            // A link at the last name of a lookup that follows none is what it opens.
            if (node(*next).kind != FakeKind::kLink || (follow == Follow::kNone && names.empty())) {
                trail.emplace_back(name, *next);
                continue;
            }
            if (follow == Follow::kNone || ++linksFollowed > kMostLinks) return refused(kOther);
            refusal = followLink(node(*next).target, follow, trail, names);
            if (refusal != CopySystem::Refusal::kNone) return refused(refusal);
        }
        return {std::move(trail), CopySystem::Refusal::kNone};
    }

    // The walk goes on at the link's target: from the root where it is absolute.
    CopySystem::Refusal followLink(const std::string& target, Follow follow, Trail& trail,
                                   std::deque<std::string>& names) const {
        if (target.starts_with('/')) {
            if (follow == Follow::kBeneath) return kLeadsOut;
            trail = {{"", root()}};
        }
        std::vector<std::string> more = namesOf(target);
        names.insert(names.begin(), more.begin(), more.end());
        return CopySystem::Refusal::kNone;
    }

    // A Unix path's realpath: every link followed; nothing where it leads nowhere or is longer
    // than the system names.
    std::optional<Trail> realTrail(std::string_view path) const {
        Walked walked = walk({{"", root()}}, path, Follow::kAnywhere);
        if (!walked.trail || pathOf(*walked.trail).size() > longestPath) return std::nullopt;
        return std::move(walked.trail);
    }

    // The entry at a Unix path removed, its last name not followed, while the path (links
    // followed) still leads to the file: how Wine removes a file by the name it gave it.
    // Recorded as the copy's.
    void unlinkByName(std::string_view path, NodeId file) {
        const std::size_t slash = path.find_last_of('/');
        const auto stillThere = realTrail(path);
        const auto folderTrail = realTrail(path.substr(0, slash + 1));
        if (!stillThere || stillThere->back().second != file || !folderTrail) return;
        const NodeId in = folderTrail->back().second;
        const std::string name(path.substr(slash + 1));
        FakeNode& folderNode = node(in);
        const auto entry = folderNode.entries.find(name);
        if (entry == folderNode.entries.end() || !folderNode.namesCanGo) return;
        record.entries.push_back({in, name, entry->second, FakeRecord::EntryChange::How::kRemoved});
        folderNode.entries.erase(entry);
    }

    static std::string pathOf(const Trail& trail) {
        if (trail.size() <= 1) return "/";
        std::string path;
        for (std::size_t index = 1; index < trail.size(); ++index) path += "/" + trail[index].first;
        return path;
    }

    static std::vector<std::string> namesOf(std::string_view path,
                                            std::string_view separators = "/") {
        std::vector<std::string> names;
        while (!path.empty()) {
            const std::size_t end = path.find_first_of(separators);
            if (end != 0) names.emplace_back(path.substr(0, end));
            if (end == std::string_view::npos) break;
            path.remove_prefix(end + 1);
        }
        return names;
    }

private:
    static constexpr int kMostLinks = 40;
    static constexpr auto kLeadsOut = CopySystem::Refusal::kLeadsOut;
    static constexpr auto kMissing = CopySystem::Refusal::kMissing;
    static constexpr auto kOther = CopySystem::Refusal::kOther;
    static Walked refused(CopySystem::Refusal refusal) { return {std::nullopt, refusal}; }
    std::optional<NodeId> entryOf(NodeId folderId, const std::string& name,
                                  CopySystem::Refusal& refusal) const {
        const FakeNode& here = node(folderId);
        if (here.kind != FakeKind::kFolder) {
            refusal = kOther;
            return std::nullopt;
        }
        const auto found = here.entries.find(name);
        if (found == here.entries.end()) {
            refusal = kMissing;
            return std::nullopt;
        }
        return found->second;
    }

    NodeId newNode(FakeKind kind, std::uint64_t volume) {
        FakeNode& made = nodes_.emplace_back();
        made.kind = kind;
        made.identity = {volume, nodes_.size()};
        return nodes_.size() - 1;
    }
    NodeId newFile(std::string bytes, std::uint64_t volume) {
        const NodeId id = newNode(FakeKind::kFile, volume);
        node(id).allocatedBytes.assign(bytes.size(), true);
        node(id).bytes = std::move(bytes);
        return id;
    }
    NodeId addVolume() {
        const NodeId id = newNode(FakeKind::kFolder, volumes_.size() + 1);
        volumes_.push_back({id});
        return id;
    }
    std::uint64_t volumeAt(std::string_view path) const {
        return node(find(parentPath(path)).value()).identity.volume;
    }
    static std::string parentPath(std::string_view path) {
        return std::string(path.substr(0, path.find_last_of('/') + 1));
    }
    static std::string lastName(std::string_view path) {
        return std::string(path.substr(path.find_last_of('/') + 1));
    }
    FakeNode& parentOf(std::string_view path) { return node(at(parentPath(path))); }
    NodeId place(std::string_view path, NodeId id) {
        node(id).bornIn = at(parentPath(path));
        put(path, id);
        return id;
    }
    bool findFrom(NodeId wanted, Trail& trail, std::set<NodeId>& seen) const {
        const NodeId here = trail.back().second;
        if (here == wanted) return true;
        if (!seen.insert(here).second) return false;
        for (const auto& [name, child] : node(here).entries) {
            if (node(child).kind != FakeKind::kFolder) continue;
            trail.emplace_back(name, child);
            if (findFrom(wanted, trail, seen)) return true;
            trail.pop_back();
        }
        return false;
    }

    std::deque<FakeNode> nodes_;  // a deque: a node stays where it is while others are added
    std::vector<FakeVolume> volumes_;
    int moments_ = 0;
    std::vector<std::string> steps_;
};

// An open file of the fake.
class FakeFile final : public CopySystem::File {
public:
    FakeFile(FakeWorld& world, NodeId node) : world_(&world), node_(node) {
        ++world.openHandles[node];
    }
    ~FakeFile() override;
    FakeFile(const FakeFile&) = delete;
    FakeFile& operator=(const FakeFile&) = delete;

    NodeId node() const { return node_; }
    bool forReading = false;
    bool forWriting = false;
    bool holds = false;  // held or locked against other runs
    // POSIX: the entry it was opened through, and its path then.
    std::optional<NodeId> parent;
    std::string name;
    std::string pathAtOpen;
    // Wine: the Unix name the system gave it just after the open, and that name's location.
    std::optional<std::string> unixName;
    std::optional<FileLocation> nameLocation;
    // A name of a pending file of the copy's own, which goes with it.
    std::optional<std::string> ownedName;
    NodeId ownedIn = 0;

private:
    FakeWorld* world_;
    NodeId node_;
};

// A handle that goes lets go of its hold, and a pending file's name goes with it: on POSIX
// while the name is still the file's own; under Wine, which deletes by the name it gave the file
// after its open, the entry at that name while the name still leads to the file. A run the system
// ended leaves it, and a folder that lets no name go keeps it.
inline FakeFile::~FakeFile() {
    FakeWorld& world = *world_;
    --world.openHandles[node_];
    if (holds) --world.heldByThisRun[node_];
    if (!ownedName || world.killed) return;
    if (unixName) {
        world.unlinkByName(*unixName, node_);
        return;
    }
    FakeNode& folder = world.node(ownedIn);
    const auto entry = folder.entries.find(*ownedName);
    if (entry == folder.entries.end() || entry->second != node_ || !folder.namesCanGo) return;
    folder.entries.erase(entry);
    world.record.entries.push_back(
        {ownedIn, *ownedName, node_, FakeRecord::EntryChange::How::kRemoved});
}

class FakeCopySystem final : public CopySystem {
public:
    FakeCopySystem(FakeWorld& world, FakeProfile profile) : world_(&world), profile_(profile) {}

    std::string_view folderDelimiters() const override {
        world_->moment(__func__);
        return wine() ? "\\:" : "/";
    }
    char separator() const override {
        world_->moment(__func__);
        return wine() ? '\\' : '/';
    }
    bool sameName(std::string_view a, std::string_view b) const override {
        world_->moment(__func__);
        if (!wine()) return a == b;
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
    }
    bool seesLinks() const override {
        world_->moment(__func__);
        return !wine();
    }

    Handle openFolder(const std::string& path) override {
        world_->moment(__func__);
        const std::string unixPath = wine() ? unixPathOf(path) : path;
        const FakeWorld::Walked walked =
            world_->walk({{"", world_->root()}}, unixPath, FakeWorld::Follow::kAnywhere);
        if (!walked.trail || kindAt(*walked.trail) != FakeKind::kFolder) return nullptr;
        auto opened = openedAt(*walked.trail);
        nameAfterTheOpen(*opened, unixPath);
        world_->record.foldersOpened.emplace_back(path, opened->node());
        return opened;
    }

    Opened lookAt(const File& folder, const std::string& relative, Links links) override {
        world_->moment(__func__);
        if (wine() && links == Links::kBeneath) return {nullptr, Refusal::kCannotHere};
        const FakeWorld::Walked walked = walkFrom(
            fake(folder), relative, wine() ? FakeWorld::Follow::kAnywhere : followOf(links));
        const FakeNode& in = world_->node(fake(folder).node());
        const auto entry = in.entries.find(relative);
        world_->record.lookups.push_back(
            {fake(folder).node(), relative,
             entry == in.entries.end() ? std::nullopt : std::optional(entry->second)});
        if (!walked.trail) return {nullptr, walked.refusal};
        auto opened = openedAt(*walked.trail);
        nameAfterTheOpen(*opened, joined(fake(folder), relative));
        return {std::move(opened), Refusal::kNone};
    }

    std::optional<OpenFileFacts> factsOf(const File& file) override {
        world_->moment(__func__);
        const NodeId id = fake(file).node();
        const FakeNode& node = world_->node(id);
        OpenFileFacts facts;
        facts.kind = node.kind == FakeKind::kFolder ? FileKind::kFolder
                     : node.kind == FakeKind::kLink ? FileKind::kLink
                     : node.kind == FakeKind::kFile ? FileKind::kPlainFile
                                                    : FileKind::kOther;
        facts.identity = node.identity;
        facts.names = world_->namesOfNode(id);
        facts.size = node.kind == FakeKind::kLink ? node.target.size() : node.bytes.size();
        facts.allocated = node.allocated();
        facts.owner = ownerOf(id);
        facts.ownedByThisAccount = facts.owner == world_->account;
        facts.refusedAttributes = node.refusedAttributes;
        return facts;
    }

    bool mayWrite(const File& file) override {
        world_->moment(__func__);
        const FakeNode& node = world_->node(fake(file).node());
        return node.writable && node.kind == FakeKind::kFile;
    }

    std::optional<FileLocation> locate(const File& file) override {
        world_->moment(__func__);
        const FakeFile& opened = fake(file);
        if (const auto faulty = world_->locatedAs.find(opened.node());
            faulty != world_->locatedAs.end()) {
            if (!wine()) return FileLocation{{}, faulty->second};
            const auto trail = world_->realTrail(faulty->second);
            return trail ? std::optional(wineLocationOf(*trail)) : std::nullopt;
        }
        if (wine()) return opened.nameLocation;
        std::string path = dentryPathOf(opened);
        if (path.size() > world_->longestPath) return std::nullopt;
        return FileLocation{{}, std::move(path)};
    }

    std::optional<FileLocation> virtualStore() override {
        world_->moment(__func__);
        return std::nullopt;
    }

    Handle openForReading(const File& looked) override {
        world_->moment(__func__);
        const FakeFile& file = fake(looked);
        NodeId id = file.node();
        if (world_->reopensByName) {
            const std::optional<std::string> name = wine() ? file.unixName : file.pathAtOpen;
            const auto trail = name ? world_->realTrail(*name) : std::nullopt;
            if (!trail) return nullptr;
            id = trail->back().second;
        }
        if (world_->node(id).kind == FakeKind::kLink) return nullptr;
        auto reading = std::make_unique<FakeFile>(*world_, id);
        reading->forReading = true;
        return reading;
    }

    Handle openForWriting(const File& folder, const std::string& name) override {
        world_->moment(__func__);
        const FakeWorld::Walked walked = walkFrom(
            fake(folder), name, wine() ? FakeWorld::Follow::kAnywhere : FakeWorld::Follow::kNone);
        if (!walked.trail) return nullptr;
        const FakeNode& node = world_->node(walked.trail->back().second);
        if (node.kind != FakeKind::kFile || !node.writable) return nullptr;
        auto writing = openedAt(*walked.trail);
        writing->forWriting = true;
        nameAfterTheOpen(*writing, joined(fake(folder), name));
        return writing;
    }

    PlaceFacts placeFacts(const File& folder) override {
        world_->moment(__func__);
        const NodeId id = fake(folder).node();
        const FakeNode& node = world_->node(id);
        PlaceFacts place;
        place.freeSpace = world_->volumeOf(id).freeSpace;
        // A Windows program sees no Unix file-size limit.
        if (!wine()) place.largestFile = world_->largestFile;
        place.workingLocks = world_->workingLocks;
        place.folderTakesNewFiles = node.takesNewFiles;
        place.namesCanGo = node.namesCanGo;
        return place;
    }

    void listNames(const File& folder,
                   const std::function<void(std::string_view name)>& visit) override {
        world_->moment(__func__);
        const FakeNode& node = world_->node(fake(folder).node());
        if (!node.listable) return;
        std::vector<std::string> names;
        for (const auto& entry : node.entries) names.push_back(entry.first);
        for (const std::string& name : names) visit(name);
    }

    std::optional<std::uint64_t> unforeseeableBits() override {
        world_->moment(__func__);
        if (world_->fixedBits) return world_->fixedBits;
        return 0x5eed'0000'0000'0000ULL + ++bitsGiven_;
    }

    MadeFile makeFile(const File& folder, const std::string& name, bool isPrivate) override {
        world_->moment(__func__);
        MadeFile made;
        made.locksWork = world_->workingLocks;
        const NodeId in = fake(folder).node();
        if (name.empty() && (wine() || !world_->unnamedFiles)) {
            made.made = Made::kNoUnnamedFiles;
            return made;
        }
        if (!world_->node(in).takesNewFiles) {
            made.made = Made::kFolderRefuses;
            return made;
        }
        if (!name.empty() && world_->node(in).entries.contains(name)) {
            made.made = Made::kNameTaken;
            return made;
        }
        const NodeId id = newFileIn(in, isPrivate);
        auto file = std::make_unique<FakeFile>(*world_, id);
        file->forWriting = true;
        file->holds = true;
        ++world_->heldByThisRun[id];
        file->parent = in;
        file->pathAtOpen = folderPathOf(in) + "/#" + std::to_string(id);
        file->name = "#" + std::to_string(id);
        if (!name.empty()) {
            world_->node(in).entries[name] = id;
            world_->record.entries.push_back({in, name, id, FakeRecord::EntryChange::How::kMade});
            file->name = name;
            file->ownedName = name;
            file->ownedIn = in;
            nameAfterTheOpen(*file, joined(fake(folder), name));
        }
        made.file = std::move(file);
        made.made = Made::kMade;
        return made;
    }

    Named giveName(File& made, const File& folder, const std::string& name) override {
        world_->moment(__func__);
        const NodeId in = fake(folder).node();
        FakeFile& file = fake(made);
        if (world_->node(in).entries.contains(name)) return Named::kNameTaken;
        world_->node(in).entries[name] = file.node();
        world_->record.entries.push_back(
            {in, name, file.node(), FakeRecord::EntryChange::How::kNamed});
        file.parent = in;
        file.name = name;
        file.ownedName = name;
        file.ownedIn = in;
        return Named::kNamed;
    }

    bool giveWhatItHas(File& made, const File& splash) override {
        world_->moment(__func__);
        if (world_->accessSetsTakeNoEffect) return true;
        FakeNode& mine = world_->node(fake(made).node());
        const FakeNode& theirs = world_->node(fake(splash).node());
        // Only root gives a file to another account.
        if (theirs.owner != world_->account && world_->account != "root") return false;
        mine.owner = theirs.owner;
        if (!world_->accessCanBeGiven) return false;
        mine.access = theirs.access;
        mine.attributes = theirs.attributes;
        return true;
    }

    ReplaceFacts compareWith(const File& made, const File& splash) override {
        world_->moment(__func__);
        const NodeId mine = fake(made).node();
        const NodeId theirs = fake(splash).node();
        return {.ownerKept = ownerOf(mine) == ownerOf(theirs),
                .accessExact = world_->node(mine).access == world_->node(theirs).access,
                .attributesKept = world_->node(mine).attributes == world_->node(theirs).attributes};
    }

    bool letItsOwnerWrite(File& made) override {
        world_->moment(__func__);
        FakeNode& node = world_->node(fake(made).node());
        node.refusedAttributes = false;
        node.writable = true;
        return true;
    }

    // By name on both systems, as the backends' calls rename: POSIX the name the file was made
    // or given, Wine the name it gave the file after its open (the folder's name too); whatever
    // stands at that name then is what is renamed. Under Wine a name any process holds open
    // cannot be replaced.
    Renamed renameOver(File& made, const File& folder, const std::string& name) override {
        world_->moment(__func__);
        FakeFile& file = fake(made);
        const std::optional<std::pair<NodeId, std::string>> from = renamedFrom(file);
        const std::optional<NodeId> in =
            wine() ? folderNamed(fake(folder).unixName) : std::optional(fake(folder).node());
        if (!from || !in) return Renamed::kFailed;
        FakeNode& source = world_->node(from->first);
        FakeNode& into = world_->node(*in);
        const auto entry = source.entries.find(from->second);
        if (entry == source.entries.end()) return Renamed::kFailed;
        if (!into.namesCanGo || !source.namesCanGo) return Renamed::kRefused;
        if (const auto old = into.entries.find(name);
            wine() && old != into.entries.end() &&
            (world_->openHandles[old->second] > 0 ||
             world_->heldByAnotherRun.contains(old->second))) {
            return Renamed::kRefused;
        }
        const NodeId moved = entry->second;
        source.entries.erase(entry);
        into.entries[name] = moved;
        using How = FakeRecord::EntryChange::How;
        world_->record.entries.push_back({from->first, from->second, moved, How::kRenamedAway});
        world_->record.entries.push_back({*in, name, moved, How::kRenamedOver});
        if (moved == file.node()) {
            file.ownedName.reset();
            file.parent = *in;
            file.name = name;
        }
        return Renamed::kRenamed;
    }

    bool copyBytes(const File& from, std::uint64_t fromOffset, File& to, std::uint64_t toOffset,
                   std::uint64_t count) override {
        world_->moment(__func__);
        const FakeFile& source = fake(from);
        const FakeFile& target = fake(to);
        world_->record.read.push_back(source.node());
        world_->record.written.push_back(target.node());
        const FakeNode& sourceNode = world_->node(source.node());
        if (!source.forReading || !target.forWriting || sourceNode.kind != FakeKind::kFile) {
            return false;
        }
        for (std::uint64_t at = 0; at < count; ++at) {
            if (fromOffset + at >= sourceNode.bytes.size()) return false;  // it ended early
            const char byte = sourceNode.bytes[static_cast<std::size_t>(fromOffset + at)];
            if (!writeByte(target.node(), toOffset + at, byte)) return false;
        }
        return true;
    }

    bool readBytes(const File& from, std::uint64_t offset, char* into,
                   std::size_t count) override {
        world_->moment(__func__);
        const FakeFile& source = fake(from);
        world_->record.read.push_back(source.node());
        const FakeNode& sourceNode = world_->node(source.node());
        if (!source.forReading || sourceNode.kind != FakeKind::kFile ||
            offset + count > sourceNode.bytes.size()) {
            return false;  // it ended early
        }
        std::copy_n(sourceNode.bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, into);
        return true;
    }

    bool writeBytes(File& to, std::uint64_t offset, const char* data,
                    std::size_t count) override {
        world_->moment(__func__);
        const FakeFile& target = fake(to);
        world_->record.written.push_back(target.node());
        if (!target.forWriting) return false;
        for (std::size_t at = 0; at < count; ++at) {
            if (!writeByte(target.node(), offset + at, data[at])) return false;
        }
        return true;
    }

    bool setSize(File& file, std::uint64_t size) override {
        world_->moment(__func__);
        const FakeFile& target = fake(file);
        world_->record.written.push_back(target.node());
        if (!target.forWriting || !withinTheLimit(size)) return false;
        FakeNode& node = world_->node(target.node());
        const auto end = static_cast<std::size_t>(size);
        for (std::size_t at = end; at < node.allocatedBytes.size(); ++at) {
            if (node.allocatedBytes[at]) ++world_->volumeOf(target.node()).freeSpace;
        }
        node.bytes.resize(end, '\0');
        node.allocatedBytes.resize(end, false);
        return true;
    }

    Locked lock(File& file) override {
        world_->moment(__func__);
        FakeFile& target = fake(file);
        if (world_->heldByAnotherRun.contains(target.node())) return Locked::kHeld;
        if (!world_->workingLocks) return Locked::kNoWorkingLocks;
        if (!target.holds) {
            target.holds = true;
            ++world_->heldByThisRun[target.node()];
        }
        return Locked::kLocked;
    }

    bool close(Handle written) override {
        world_->moment(__func__);
        written.reset();
        return true;
    }

    Claimed claim(const File& folder, const std::string& name) override {
        world_->moment(__func__);
        Claimed claimed;
        const FakeWorld::Walked walked = walkFrom(
            fake(folder), name, wine() ? FakeWorld::Follow::kAnywhere : FakeWorld::Follow::kNone);
        if (!walked.trail || kindAt(*walked.trail) == FakeKind::kLink) return claimed;
        const NodeId id = walked.trail->back().second;
        if (!world_->workingLocks) {
            claimed.locksWork = false;
            return claimed;
        }
        if (world_->heldByAnotherRun.contains(id) || world_->heldByThisRun[id] > 0) return claimed;
        auto file = openedAt(*walked.trail);
        file->holds = true;
        ++world_->heldByThisRun[id];
        nameAfterTheOpen(*file, joined(fake(folder), name));
        claimed.file = std::move(file);
        return claimed;
    }

    // POSIX: only while the name is still the claimed file's. Wine removes the name it gave the
    // claimed file after its open, while that name still leads to the file.
    void remove(Handle claimed, const File& folder, const std::string& name) override {
        world_->moment(__func__);
        if (wine()) {
            if (fake(*claimed).unixName) {
                world_->unlinkByName(*fake(*claimed).unixName, fake(*claimed).node());
            }
            return;
        }
        const NodeId in = fake(folder).node();
        FakeNode& node = world_->node(in);
        const auto entry = node.entries.find(name);
        if (entry == node.entries.end() || entry->second != fake(*claimed).node() ||
            !node.namesCanGo) {
            return;
        }
        world_->record.entries.push_back(
            {in, name, entry->second, FakeRecord::EntryChange::How::kRemoved});
        node.entries.erase(entry);
    }

private:
    bool wine() const { return profile_ == FakeProfile::kWine; }
    static char lowerAscii(char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }

    // Every file the copy hands back must be one the fake gave it: another throws.
    static const FakeFile& fake(const File& file) { return dynamic_cast<const FakeFile&>(file); }
    static FakeFile& fake(File& file) { return dynamic_cast<FakeFile&>(file); }

    // The folder and name a rename of file starts from.
    std::optional<std::pair<NodeId, std::string>> renamedFrom(const FakeFile& file) const {
        if (!file.ownedName) return std::nullopt;
        if (!wine()) return std::pair(file.ownedIn, *file.ownedName);
        if (!file.unixName) return std::nullopt;
        const std::size_t slash = file.unixName->find_last_of('/');
        const std::optional<NodeId> in = folderNamed(file.unixName->substr(0, slash + 1));
        if (!in) return std::nullopt;
        return std::pair(*in, file.unixName->substr(slash + 1));
    }
    // The folder a Unix name leads to now.
    std::optional<NodeId> folderNamed(const std::optional<std::string>& unixName) const {
        const auto trail = unixName ? world_->realTrail(*unixName) : std::nullopt;
        if (!trail || kindAt(*trail) != FakeKind::kFolder) return std::nullopt;
        return trail->back().second;
    }

    static FakeWorld::Follow followOf(Links links) {
        switch (links) {
            case Links::kBeneath: return FakeWorld::Follow::kBeneath;
            case Links::kAnywhere: return FakeWorld::Follow::kAnywhere;
            case Links::kNone: break;
        }
        return FakeWorld::Follow::kNone;
    }

    FakeKind kindAt(const FakeWorld::Trail& trail) const {
        return world_->node(trail.back().second).kind;
    }

    // A Windows path as the Unix path Wine opens: the drive's folder and the rest.
    std::string unixPathOf(std::string_view path) const {
        if (path.size() < 2 || path[1] != ':') return std::string(path);
        const auto drive = world_->drives.find(path.front());
        if (drive == world_->drives.end()) return {};
        std::string unix = drive->second;
        for (const std::string& name : FakeWorld::namesOf(path.substr(2), "\\/")) {
            if (!unix.ends_with('/')) unix += '/';
            unix += name;
        }
        return unix;
    }

    // The walk from an open folder: beneath it, or with every link followed from where it lies.
    FakeWorld::Walked walkFrom(const FakeFile& folder, std::string_view relative,
                               FakeWorld::Follow follow) const {
        std::string names(relative);
        std::replace(names.begin(), names.end(), '\\', '/');
        FakeWorld::Trail start{{"", folder.node()}};
        if (follow == FakeWorld::Follow::kAnywhere) {
            if (auto trail = world_->trailOf(folder.node())) start = std::move(*trail);
        }
        return world_->walk(std::move(start), names, follow);
    }

    std::unique_ptr<FakeFile> openedAt(const FakeWorld::Trail& trail) const {
        auto opened = std::make_unique<FakeFile>(*world_, trail.back().second);
        if (trail.size() >= 2) {
            opened->parent = trail[trail.size() - 2].second;
            opened->name = trail.back().first;
        }
        // A walk beneath a folder begins at the folder, wherever that lies.
        opened->pathAtOpen =
            trail.front().second == world_->root() ? "" : folderPathOf(trail.front().second);
        for (std::size_t at = 1; at < trail.size(); ++at)
            opened->pathAtOpen += "/" + trail[at].first;
        if (opened->pathAtOpen.empty()) opened->pathAtOpen = "/";
        return opened;
    }

    // The name Wine gives an open file: a realpath of the name it was opened by, made just
    // after the open; what changes in between changes it.
    void nameAfterTheOpen(FakeFile& file, const std::optional<std::string>& unixName) const {
        if (!wine()) return;
        world_->moment(__func__);
        const auto trail = unixName ? world_->realTrail(*unixName) : std::nullopt;
        if (!trail) return;
        file.unixName = FakeWorld::pathOf(*trail);
        file.nameLocation = wineLocationOf(*trail);
    }
    // The name a file opened beneath folder is opened by: the folder's own name and relative.
    static std::optional<std::string> joined(const FakeFile& folder, std::string_view relative) {
        if (!folder.unixName) return std::nullopt;
        std::string path = *folder.unixName;
        for (const std::string& name : FakeWorld::namesOf(relative, "\\/")) path += "/" + name;
        return path;
    }

    // Under Wine: the volume the path lies on (the last volume's root it passes), and the path
    // from that root.
    FileLocation wineLocationOf(const FakeWorld::Trail& trail) const {
        std::size_t rootAt = 0;
        for (std::size_t at = 0; at < trail.size(); ++at) {
            if (world_->isVolumeRoot(trail[at].second)) rootAt = at;
        }
        FileLocation location{
            "volume " + std::to_string(world_->node(trail[rootAt].second).identity.volume), ""};
        for (std::size_t at = rootAt + 1; at < trail.size(); ++at)
            location.path += "\\" + trail[at].first;
        if (location.path.empty()) location.path = "\\";
        return location;
    }

    // As /proc names it: where the entry it was opened through lies now, " (deleted)" after it
    // once that entry is gone.
    std::string dentryPathOf(const FakeFile& file) const {
        if (!file.parent) return file.pathAtOpen;
        const auto trail = world_->trailOf(*file.parent);
        const FakeNode& parent = world_->node(*file.parent);
        const auto entry = parent.entries.find(file.name);
        const bool named = entry != parent.entries.end() && entry->second == file.node();
        std::string path = trail ? folderPathOf(*file.parent) + "/" + file.name : file.pathAtOpen;
        return named && trail ? path : path + " (deleted)";
    }
    std::string folderPathOf(NodeId folder) const {
        const auto trail = world_->trailOf(folder);
        if (!trail || trail->size() <= 1) return "";
        return FakeWorld::pathOf(*trail);
    }

    std::string ownerOf(NodeId id) const {
        const FakeNode& node = world_->node(id);
        if (node.madeByTheCopy && world_->newFileOwnerReadsAs) return *world_->newFileOwnerReadsAs;
        return node.owner;
    }

    NodeId newFileIn(NodeId folder, bool isPrivate) {
        const NodeId id = world_->madeFile(folder);
        FakeNode& node = world_->node(id);
        node.owner = world_->account;
        node.access = isPrivate ? "rw-------" : world_->newFileAccess;
        node.refusedAttributes = !isPrivate && world_->newFilesReadOnly;
        return id;
    }

    bool withinTheLimit(std::uint64_t end) {
        if (!world_->largestFile || end <= *world_->largestFile) return true;
        if (!wine()) return false;
        world_->killed = true;  // SIGXFSZ: the process ends
        throw FakeRunKilled{};
    }

    bool writeByte(NodeId id, std::uint64_t offset, char byte) {
        if (!withinTheLimit(offset + 1)) return false;
        const auto at = static_cast<std::size_t>(offset);
        FakeNode& node = world_->node(id);
        if (at >= node.bytes.size()) {
            node.bytes.resize(at + 1, '\0');
            node.allocatedBytes.resize(at + 1, false);
        }
        if (!node.allocatedBytes[at]) {
            std::uint64_t& free = world_->volumeOf(id).freeSpace;
            if (free == 0) return false;  // the disk is full
            --free;
            node.allocatedBytes[at] = true;
        }
        node.bytes[at] = byte;
        return true;
    }

    FakeWorld* world_;
    FakeProfile profile_;
    std::uint64_t bitsGiven_ = 0;
};

}  // namespace vantrelle::testing
