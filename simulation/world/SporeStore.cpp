#include "world/SporeStore.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "parallel/ParallelFor.h"

namespace {
constexpr int lanes = SporeStore::chunkWidth;
constexpr int chunksPerWord = 64 / lanes;
static_assert(lanes % 4 == 0 && 64 % lanes == 0, "a chunk is whole vectors within one presence word");
// The commit moves a chunk's presence bits as the two bytes they fill in a word.
static_assert(lanes == 16 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a chunk's bits are two bytes");

bool bitsEqual(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A flux coefficient that the one-pass sum may take.
bool usableCoefficient(double c) { return std::isfinite(c) && !std::signbit(c); }

// parallelFor over [0, count) in blocks of consecutive indices, a few per thread.
void forBlocks(int count, const std::function<void(int begin, int end, int thread)>& body)
{
    const int blocks = std::max(1, std::min(count, parallelThreads() * 8));
    parallelFor(blocks, [&](int block, int thread) {
        const int begin = static_cast<int>(static_cast<long>(count) * block / blocks);
        const int end = static_cast<int>(static_cast<long>(count) * (block + 1) / blocks);
        body(begin, end, thread);
    });
}

// One chunk's sum over the lanes: amount' = a + r a for the slot (and for the rows that
// grew), then next = amount' + c (row - amount') for each neighbour row in turn. Returns
// nonzero when an amount read or computed had its sign bit set. Two copies, SSE2 (every
// x86-64 processor) and AVX2 (1.7 times as fast on one thread here), chosen by the
// processor at the first call: the same operations in the same order in either width,
// never contracted into fused multiply-adds.
int sumLanesSse2(const double* own, const double* rate, const double* const* rows, const bool* grew,
                 const double* factors, int used, double* amounts, double* nexts)
{
    __m128d signs = _mm_setzero_pd();
    for (int v = 0; v < lanes; v += 2) {
        const __m128d r = _mm_loadu_pd(rate + v);
        const __m128d a = _mm_load_pd(own + v);
        const __m128d mine = _mm_add_pd(a, _mm_mul_pd(r, a));
        __m128d next = mine;
        signs = _mm_or_pd(signs, mine);
        for (int u = 0; u < used; ++u) {
            __m128d theirs = _mm_load_pd(rows[u] + v);
            if (grew[u]) theirs = _mm_add_pd(theirs, _mm_mul_pd(r, theirs));
            signs = _mm_or_pd(signs, theirs);
            next = _mm_add_pd(next, _mm_mul_pd(_mm_set1_pd(factors[u]), _mm_sub_pd(theirs, mine)));
        }
        _mm_storeu_pd(amounts + v, mine);
        _mm_storeu_pd(nexts + v, next);
    }
    return _mm_movemask_pd(signs);
}

__attribute__((target("avx2"))) int sumLanesAvx2(const double* own, const double* rate,
                                                 const double* const* rows, const bool* grew,
                                                 const double* factors, int used, double* amounts,
                                                 double* nexts)
{
    __m256d signs = _mm256_setzero_pd();
    for (int v = 0; v < lanes; v += 4) {
        const __m256d r = _mm256_loadu_pd(rate + v);
        const __m256d a = _mm256_load_pd(own + v);
        const __m256d mine = _mm256_add_pd(a, _mm256_mul_pd(r, a));
        __m256d next = mine;
        signs = _mm256_or_pd(signs, mine);
        for (int u = 0; u < used; ++u) {
            __m256d theirs = _mm256_load_pd(rows[u] + v);
            if (grew[u]) theirs = _mm256_add_pd(theirs, _mm256_mul_pd(r, theirs));
            signs = _mm256_or_pd(signs, theirs);
            next =
                _mm256_add_pd(next, _mm256_mul_pd(_mm256_set1_pd(factors[u]), _mm256_sub_pd(theirs, mine)));
        }
        _mm256_storeu_pd(amounts + v, mine);
        _mm256_storeu_pd(nexts + v, next);
    }
    return _mm256_movemask_pd(signs);
}

// The wider form where the processor has it.
int sumLanes(const double* own, const double* rate, const double* const* rows, const bool* grew,
             const double* factors, int used, double* amounts, double* nexts)
{
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide ? sumLanesAvx2(own, rate, rows, grew, factors, used, amounts, nexts)
                : sumLanesSse2(own, rate, rows, grew, factors, used, amounts, nexts);
}

// Four next amounts committed: those above `low` and not negative (a NaN fails both) go to
// `to`, the others as +0; returns the lanes kept.
__attribute__((target("avx2"), always_inline)) inline int keptLanesAvx2(__m256d next, __m256d low, double* to)
{
    const __m256d stays =
        _mm256_and_pd(_mm256_cmp_pd(next, low, _CMP_GT_OQ), _mm256_cmp_pd(next, _mm256_setzero_pd(), _CMP_GE_OQ));
    _mm256_stream_pd(to, _mm256_and_pd(stays, next));
    return _mm256_movemask_pd(stays);
}

// The commit of one chunk row of an active slot: its next amounts, the same operations
// in the same order as sumLanes (`grew` has bit u set for a neighbour row that grew);
// then those above the threshold and not negative go to `out` (with non-temporal
// stores: the row is not read again in this pass), the others as +0. Returns the lanes
// kept, or -1, writing nothing, when an amount read or computed had its sign bit set or
// on a processor without AVX2 (the row is then replayed).
__attribute__((target("avx2"))) int committedRowAvx2(const double* own, const double* rate,
                                                     const double* const* rows, unsigned grew,
                                                     const double* factors, int used, double threshold,
                                                     double* out)
{
    static_assert(lanes == 16, "four vectors a row");
    // Four vectors written out, so that the row stays in registers.
    const __m256d r0 = _mm256_loadu_pd(rate), r1 = _mm256_loadu_pd(rate + 4), r2 = _mm256_loadu_pd(rate + 8),
                  r3 = _mm256_loadu_pd(rate + 12);
    const __m256d a0 = _mm256_load_pd(own), a1 = _mm256_load_pd(own + 4), a2 = _mm256_load_pd(own + 8),
                  a3 = _mm256_load_pd(own + 12);
    const __m256d m0 = _mm256_add_pd(a0, _mm256_mul_pd(r0, a0)), m1 = _mm256_add_pd(a1, _mm256_mul_pd(r1, a1)),
                  m2 = _mm256_add_pd(a2, _mm256_mul_pd(r2, a2)), m3 = _mm256_add_pd(a3, _mm256_mul_pd(r3, a3));
    __m256d n0 = m0, n1 = m1, n2 = m2, n3 = m3;
    __m256d signs = _mm256_or_pd(_mm256_or_pd(m0, m1), _mm256_or_pd(m2, m3));
    for (int u = 0; u < used; ++u) {
        const __m256d factor = _mm256_set1_pd(factors[u]);
        const double* row = rows[u];
        __m256d t0 = _mm256_load_pd(row), t1 = _mm256_load_pd(row + 4), t2 = _mm256_load_pd(row + 8),
                t3 = _mm256_load_pd(row + 12);
        if (grew >> u & 1) {
            t0 = _mm256_add_pd(t0, _mm256_mul_pd(r0, t0));
            t1 = _mm256_add_pd(t1, _mm256_mul_pd(r1, t1));
            t2 = _mm256_add_pd(t2, _mm256_mul_pd(r2, t2));
            t3 = _mm256_add_pd(t3, _mm256_mul_pd(r3, t3));
        }
        signs = _mm256_or_pd(signs, _mm256_or_pd(_mm256_or_pd(t0, t1), _mm256_or_pd(t2, t3)));
        n0 = _mm256_add_pd(n0, _mm256_mul_pd(factor, _mm256_sub_pd(t0, m0)));
        n1 = _mm256_add_pd(n1, _mm256_mul_pd(factor, _mm256_sub_pd(t1, m1)));
        n2 = _mm256_add_pd(n2, _mm256_mul_pd(factor, _mm256_sub_pd(t2, m2)));
        n3 = _mm256_add_pd(n3, _mm256_mul_pd(factor, _mm256_sub_pd(t3, m3)));
    }
    if (_mm256_movemask_pd(signs)) return -1;
    const __m256d low = _mm256_set1_pd(threshold);
    return keptLanesAvx2(n0, low, out) | keptLanesAvx2(n1, low, out + 4) << 4 |
           keptLanesAvx2(n2, low, out + 8) << 8 | keptLanesAvx2(n3, low, out + 12) << 12;
}

int committedRow(const double* own, const double* rate, const double* const* rows, unsigned grew,
                 const double* factors, int used, double threshold, double* out)
{
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide ? committedRowAvx2(own, rate, rows, grew, factors, used, threshold, out) : -1;
}

// Calls visit(column) for every set bit of the words, lowest first.
template <class Visit>
void forEachBit(const std::uint64_t* words, int count, Visit visit)
{
    for (int w = 0; w < count; ++w)
        for (std::uint64_t bits = words[w]; bits; bits &= bits - 1) visit(w * 64 + __builtin_ctzll(bits));
}
}  // namespace

//---- amount tables --------------------------------------------------------------------

SporeStore::Table::~Table()
{
    for (double* block : blocks) std::free(block);
}

void SporeStore::Table::resize(int chunks, int newRows)
{
    rows = newRows;
    const std::size_t bytes =
        std::max<std::size_t>(64, static_cast<std::size_t>(rows) * lanes * sizeof(double));
    while (static_cast<int>(blocks.size()) < chunks) {
        double* block = static_cast<double*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
        if (!block) throw std::bad_alloc();
        std::memset(block, 0, bytes);  // all bits clear: +0
        blocks.push_back(block);
    }
}

void SporeStore::Table::copyFrom(const Table& other)
{
    resize(other.chunks(), other.rows);
    for (int chunk = 0; chunk < other.chunks(); ++chunk)
        std::memcpy(blocks[chunk], other.blocks[chunk],
                    static_cast<std::size_t>(rows) * lanes * sizeof(double));
}

//---- construction ---------------------------------------------------------------------

SporeStore::SporeStore(SporeCloud& cloud) : cloud(cloud)
{
    for (int index = 0; index < cloud.cellCount; ++index) {
        if (Cell* cell = cloud.cells[index]) {
            cell->slot = slotCount++;
            cellOfSlot.push_back(cell);
        }
    }
    neighbourSlots.resize(slotCount);
    exchanges.resize(slotCount);
    for (int slot = 0; slot < slotCount; ++slot) {
        for (int d = 0; d < SporeCloud::directionCount; ++d) {
            const Cell* neighbour = cellOfSlot[slot]->neighbours[d];
            const int other = neighbour ? neighbour->slot : -1;
            neighbourSlots[slot][d] = other;
        }
    }

    // Lines along each axis: x lines (iy, iz fixed), y lines, z lines, in index order.
    const int n[3] = {cloud.nx, cloud.ny, cloud.nz};
    for (int axis = 0; axis < 3; ++axis) {
        const int a = (axis + 1) % 3, b = (axis + 2) % 3;
        for (int j = 0; j < n[b]; ++j) {
            for (int i = 0; i < n[a]; ++i) {
                lineStarts[axis].push_back(static_cast<int>(lineSlots[axis].size()));
                for (int k = 0; k < n[axis]; ++k) {
                    int at[3];
                    at[axis] = k, at[a] = i, at[b] = j;
                    if (const Cell* cell = cloud.cells[cloud.cellIndex(at[0], at[1], at[2])])
                        lineSlots[axis].push_back(cell->slot);
                }
            }
        }
        lineStarts[axis].push_back(static_cast<int>(lineSlots[axis].size()));
    }

    activeNow.assign(slotCount, 0);
    logHead.assign(slotCount, -1);
    logTail.assign(slotCount, -1);
    nearDeposit.assign(slotCount, 0);
    // Room for the first 64 genomes: the tables are never empty.
    growColumns();
}

SporeStore::~SporeStore()
{
    for (int column = 0; column < capacity; ++column)
        if (genomes[column]) genomes[column]->releaseReferences(static_cast<int>(entryCounts[column]));
}

//---- columns --------------------------------------------------------------------------

int SporeStore::columnFor(Genome* genome)
{
    const auto found = columnOf.find(genome);
    if (found != columnOf.end()) return found->second;
    if (freeColumns.empty()) growColumns();
    const int column = freeColumns.back();
    freeColumns.pop_back();
    genomes[column] = genome;
    entryCounts[column] = 0;
    // A genome that arrives after growth did not grow this period; its amounts are +0
    // everywhere but in the deposits, which are replayed.
    growth[column] = 0.0;
    columnOf.emplace(genome, column);
    const auto place =
        std::upper_bound(ordered.begin(), ordered.end(), genome->serialNumber,
                         [this](std::uint64_t serial, int c) { return serial < genomes[c]->serialNumber; });
    ordered.insert(place, column);
    return column;
}

void SporeStore::growColumns()
{
    const int newCapacity = capacity + 64;
    const int newWords = newCapacity / 64;
    genomes.resize(newCapacity, nullptr);
    entryCounts.resize(newCapacity, 0);
    growth.resize(newCapacity, 0.0);
    for (int column = newCapacity - 1; column >= capacity; --column) freeColumns.push_back(column);
    amounts.resize(newCapacity / lanes, slotCount);
    if (mode == Mode::Eager) nexts.resize(newCapacity / lanes, slotCount);
    for (auto& buffer : presence) {
        std::vector<std::uint64_t> wider(static_cast<std::size_t>(slotCount) * newWords, 0);
        if (!buffer.empty())
            for (int slot = 0; slot < slotCount; ++slot)
                std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(slot) * words,
                          buffer.begin() + static_cast<std::ptrdiff_t>(slot + 1) * words,
                          wider.begin() + static_cast<std::ptrdiff_t>(slot) * newWords);
        buffer.swap(wider);
    }
    capacity = newCapacity;
    words = newWords;
}

void SporeStore::freeColumn(int column)
{
    columnOf.erase(genomes[column]);
    ordered.erase(std::find(ordered.begin(), ordered.end(), column));
    genomes[column] = nullptr;
    growth[column] = 0.0;
    freeColumns.push_back(column);
}

void SporeStore::applyEntryChanges(const std::vector<long>& delta)
{
    for (int column = 0; column < capacity; ++column) {
        const long change = delta[column];
        if (!change) continue;
        Genome* genome = genomes[column];
        entryCounts[column] += change;
        if (change > 0) {
            genome->addReferences(static_cast<int>(change));
        } else {
            if (entryCounts[column] == 0) freeColumn(column);
            genome->releaseReferences(static_cast<int>(-change));
        }
    }
}

namespace {
std::vector<long> sumOf(const std::vector<std::vector<long>>& counts, int capacity)
{
    std::vector<long> total(capacity, 0);
    for (const std::vector<long>& one : counts)
        for (int column = 0; column < capacity; ++column) total[column] += one[column];
    return total;
}

}  // namespace

void SporeStore::resetCounters() { threadCounts.assign(parallelThreads(), std::vector<long>(capacity, 0)); }

//---- phases ---------------------------------------------------------------------------

void SporeStore::grow()
{
    ++changeCount;
    if (mode == Mode::Settled) {
        startLazyPeriod();
        if (mode == Mode::Lazy) return;
    }
    if (mode == Mode::Lazy) makeEager();
    growEager();
}

void SporeStore::startLazyPeriod()
{
    activeNow.assign(slotCount, 0);
    activeSlots.clear();
    for (const Cell* cell = cloud.firstActive; cell; cell = cell->nextActive) {
        // The one pass takes the active cells in index order, as the rebuild lists them;
        // a list in any other order is run phase by phase.
        if (!activeSlots.empty() && cell->slot <= activeSlots.back()) {
            activeNow.assign(slotCount, 0);
            nexts.copyFrom(amounts);
            mode = Mode::Eager;
            return;
        }
        activeSlots.push_back(cell->slot);
        activeNow[cell->slot] = 1;
    }
    bool safe = true;
    for (int column = 0; column < capacity; ++column) {
        growth[column] = genomes[column] ? cloud.timeStep * genomes[column]->decayRate : 0.0;
        // Amounts keep their sign bit clear through growth (and +0 stays +0).
        if (!(std::isfinite(growth[column]) && growth[column] >= -1.0)) safe = false;
    }
    safeAfter[0] = safe;
    mode = Mode::Lazy;
    fluxesDone = 0;
}

void SporeStore::flux(int direction)
{
    ++changeCount;
    if (mode == Mode::Lazy && direction == fluxesDone) {
        propagate(direction);
        return;
    }
    if (mode == Mode::Lazy) {
        makeEager();
    } else if (mode == Mode::Settled) {
        nexts.copyFrom(amounts);
        mode = Mode::Eager;
    }
    fluxEager(direction);
}

void SporeStore::propagate(int direction)
{
    coefficient[direction] = cloud.coefficients[direction];
    safeAfter[direction + 1] = safeAfter[direction] && usableCoefficient(coefficient[direction]);
    const int before = direction, after = direction + 1;
    const int axis = direction / 2;
    const std::vector<int>& line = lineSlots[axis];
    const std::vector<int>& starts = lineStarts[axis];
    resetCounters();

    // Each line in index order: a cell's neighbour along the axis lies in its line, and
    // a neighbour already visited in this phase shows the entries it has just gained.
    // The gained entries are counted per column in bit-sliced counters (word w's plane k
    // holds bit k of the counts of its 64 columns), read out once per block: a phase
    // gains hundreds of thousands of entries over a few hundred columns.
    const int lines = static_cast<int>(starts.size()) - 1;
    const int blocks = std::max(1, std::min(lines, parallelThreads() * 2));
    threadPlanes.resize(parallelThreads());
    parallelFor(blocks, [&](int block, int thread) {
        const int first = static_cast<int>(static_cast<long>(lines) * block / blocks);
        const int end = static_cast<int>(static_cast<long>(lines) * (block + 1) / blocks);
        std::vector<std::uint64_t>& planes = threadPlanes[thread];
        planes.assign(static_cast<std::size_t>(words) * countPlanes, 0);
        for (int k = starts[first]; k < starts[end]; ++k) {
            const int slot = line[k];
            const std::uint64_t* mine = bits(before, slot);
            std::uint64_t* updated = bits(after, slot);
            const int other = activeNow[slot] ? neighbourSlots[slot][direction] : -1;
            if (other < 0) {
                std::memcpy(updated, mine, static_cast<std::size_t>(words) * sizeof(std::uint64_t));
                continue;
            }
            const std::uint64_t* theirs =
                activeNow[other] && other < slot ? bits(after, other) : bits(before, other);
            for (int w = 0; w < words; ++w) {
                const std::uint64_t gained = theirs[w] & ~mine[w];
                updated[w] = mine[w] | gained;
                std::uint64_t* plane = planes.data() + static_cast<std::size_t>(w) * countPlanes;
                for (std::uint64_t carry = gained; carry; ++plane) {
                    const std::uint64_t overflow = *plane & carry;
                    *plane ^= carry;
                    carry = overflow;
                }
            }
        }
        long* counts = threadCounts[thread].data();
        for (int w = 0; w < words; ++w)
            for (int p = 0; p < countPlanes; ++p)
                forEachBit(&planes[static_cast<std::size_t>(w) * countPlanes + p], 1,
                           [&](int bit) { counts[w * 64 + bit] += 1L << p; });
    });
    applyEntryChanges(sumOf(threadCounts, capacity));
    current = after;
    fluxesDone = after;
}

void SporeStore::commit()
{
    ++changeCount;
    if (mode == Mode::Lazy) {
        if (fluxesDone == SporeCloud::directionCount) {
            commitLazy();
            return;
        }
        makeEager();
    }
    commitEager();
}

void SporeStore::beforeRebuild()
{
    ++changeCount;
    if (mode == Mode::Lazy) makeEager();
}

//---- deposit and release --------------------------------------------------------------

void SporeStore::deposit(Cell* cell, Genome* genome, double amount)
{
    ++changeCount;
    const int slot = cell->slot;
    const int column = columnFor(genome);
    const bool existed = present(current, slot, column);
    if (!existed) {
        setPresent(current, slot, column);
        genome->addReference();
        ++entryCounts[column];
    }
    if (mode == Mode::Lazy) {
        const int index = static_cast<int>(log.size());
        log.push_back({slot, column, fluxesDone, amount, !existed, -1});
        if (logTail[slot] < 0) {
            logHead[slot] = index;
            loggedSlots.push_back(slot);
        } else {
            log[logTail[slot]].nextInSlot = index;
        }
        logTail[slot] = index;
        nearDeposit[slot] = 1;
        for (int other : neighbourSlots[slot])
            if (other >= 0) nearDeposit[other] = 1;
        return;
    }
    double& held = amounts.at(slot, column);
    held = existed ? held + amount : amount;
    if (mode == Mode::Eager) {
        double& next = nexts.at(slot, column);
        next = existed ? next + amount : amount;
    }
}

void SporeStore::releaseCell(Cell* cell)
{
    ++changeCount;
    if (mode == Mode::Lazy) makeEager();
    const int slot = cell->slot;
    std::vector<long> delta(capacity, 0);
    forEachBit(bits(current, slot), words, [&](int column) {
        amounts.at(slot, column) = 0.0;
        if (mode == Mode::Eager) nexts.at(slot, column) = 0.0;
        --delta[column];
    });
    std::fill(bits(current, slot), bits(current, slot) + words, 0);
    applyEntryChanges(delta);
}

//---- reading --------------------------------------------------------------------------

void SporeStore::entries(const Cell* cell, std::vector<Item>& items)
{
    items.clear();
    const int slot = cell->slot;
    const std::uint64_t* here = bits(current, slot);
    bool any = false;
    for (int w = 0; w < words; ++w) any = any || here[w];
    if (!any) return;

    if (mode != Mode::Lazy) {
        const Table& next = mode == Mode::Eager ? nexts : amounts;
        for (int column : ordered)
            if (present(current, slot, column))
                items.push_back({genomes[column], amounts.at(slot, column), next.at(slot, column)});
        return;
    }
    if (!activeNow[slot]) {
        // Outside the active list: the amounts and the deposits since the period began;
        // next amounts equal amounts there.
        for (int column : ordered) {
            if (!present(current, slot, column)) continue;
            const Replayed e = replay(slot, column, fluxesDone);
            items.push_back({genomes[column], e.amount, e.next});
        }
        return;
    }
    std::vector<double> amount(capacity), next(capacity);
    for (int chunk = 0; chunk < capacity / lanes; ++chunk) {
        const std::uint64_t word = here[chunk / chunksPerWord] >> (chunk % chunksPerWord * lanes);
        if (word & ((std::uint64_t(1) << lanes) - 1))
            evaluate(slot, chunk, fluxesDone, amount.data() + chunk * lanes, next.data() + chunk * lanes);
    }
    for (int column : ordered)
        if (present(current, slot, column)) items.push_back({genomes[column], amount[column], next[column]});
}

//---- lazy periods ---------------------------------------------------------------------

bool SporeStore::createdAt(int slot, int column, int step) const
{
    for (int i = logHead[slot]; i >= 0; i = log[i].nextInSlot)
        if (log[i].column == column && log[i].step == step && log[i].created) return true;
    return false;
}

SporeStore::Replayed SporeStore::seenBy(int slot, int column, int phase, int reader) const
{
    Replayed e;
    // A neighbour already visited in this phase (active and before the reader in index
    // order) shows what it gained in it.
    if (activeNow[slot] && slot < reader)
        e.present = present(phase + 1, slot, column) && !createdAt(slot, column, phase + 1);
    else
        e.present = present(phase, slot, column);
    const double held = amounts.at(slot, column);
    e.amount = activeNow[slot] ? grown(column, held) : held;
    for (int i = logHead[slot]; i >= 0; i = log[i].nextInSlot) {
        const Deposit& d = log[i];
        if (d.column != column || d.step > phase) continue;
        e.amount = d.created ? d.amount : e.amount + d.amount;
    }
    e.next = e.amount;
    return e;
}

SporeStore::Replayed SporeStore::replay(int slot, int column, int phases) const
{
    Replayed e;
    e.present = present(0, slot, column) && !createdAt(slot, column, 0);
    const double held = amounts.at(slot, column);
    e.amount = activeNow[slot] ? grown(column, held) : held;
    e.next = e.amount;
    const auto depositsAt = [&](int step) {
        for (int i = logHead[slot]; i >= 0; i = log[i].nextInSlot) {
            const Deposit& d = log[i];
            if (d.column != column || d.step != step) continue;
            if (d.created) {
                e.present = true;
                e.amount = e.next = d.amount;
            } else {
                e.amount += d.amount;
                e.next += d.amount;
            }
        }
    };
    depositsAt(0);
    for (int phase = 0; phase < phases; ++phase) {
        const int other = activeNow[slot] ? neighbourSlots[slot][phase] : -1;
        if (other >= 0) {
            const Replayed theirs = seenBy(other, column, phase, slot);
            const double c = coefficient[phase];
            if (e.present && theirs.present) {
                e.next += c * (theirs.amount - e.amount);
            } else if (e.present) {
                e.next -= c * e.amount;
            } else if (theirs.present) {
                e.present = true;
                e.amount = 0.0;
                e.next = c * theirs.amount;
            }
        }
        depositsAt(phase + 1);
    }
    return e;
}

void SporeStore::depositedColumns(int slot, std::vector<int>& columns) const
{
    columns.clear();
    const auto add = [&](int s) {
        for (int i = logHead[s]; i >= 0; i = log[i].nextInSlot) columns.push_back(log[i].column);
    };
    add(slot);
    for (int other : neighbourSlots[slot])
        if (other >= 0 && other != slot) add(other);
}

void SporeStore::evaluate(int slot, int chunk, int phases, double* amountsOut, double* nextsOut) const
{
    // Growth and the exchanges of the phases, all lanes at once, in the order of the
    // phase-by-phase algorithm: next = grown, then next += c (neighbour's - own) per
    // phase. Neighbours in the active list grew too; the others did not.
    const double* own = amounts.row(chunk, slot);
    const double* rate = growth.data() + chunk * lanes;
    const double* rows[SporeCloud::directionCount];
    bool grew[SporeCloud::directionCount];
    double factors[SporeCloud::directionCount];
    int used = 0;
    for (int phase = 0; phase < phases; ++phase) {
        const int other = neighbourSlots[slot][phase];
        if (other < 0) continue;
        rows[used] = amounts.row(chunk, other);
        grew[used] = activeNow[other];
        factors[used] = coefficient[phase];
        ++used;
    }
    const int signs = sumLanes(own, rate, rows, grew, factors, used, amountsOut, nextsOut);

    const int first = chunk * lanes;
    if (signs != 0 || !safeAfter[phases]) {
        for (int j = 0; j < lanes; ++j) {
            const Replayed e = replay(slot, first + j, phases);
            amountsOut[j] = e.present ? e.amount : 0.0;
            nextsOut[j] = e.next;
        }
        return;
    }
    if (!nearDeposit[slot]) return;
    std::vector<int> columns;
    depositedColumns(slot, columns);
    for (int column : columns) {
        if (column < first || column >= first + lanes) continue;
        const Replayed e = replay(slot, column, phases);
        amountsOut[column - first] = e.present ? e.amount : 0.0;
        nextsOut[column - first] = e.next;
    }
}

void SporeStore::commitLazy()
{
    const double threshold = cloud.threshold;
    const int chunks = capacity / lanes;
    const int last = SporeCloud::directionCount;

    // The neighbour rows that each active slot's exchanges read, in phase order.
    for (int slot : activeSlots) {
        Exchange& exchange = exchanges[slot];
        exchange.used = 0;
        exchange.grew = 0;
        for (int phase = 0; phase < last; ++phase) {
            const int other = neighbourSlots[slot][phase];
            if (other < 0) continue;
            exchange.rows[exchange.used] = other;
            exchange.phases[exchange.used] = static_cast<unsigned char>(phase);
            if (activeNow[other]) exchange.grew |= 1u << exchange.used;
            ++exchange.used;
        }
    }

    // Every slot's amounts of the next period go into the spare table, which then takes
    // the place of the current one: each part of the pass reads only the current table,
    // so the table splits into any parts (a chunk's columns over a range of slots). An
    // active slot gets its new amounts, the others a copy of theirs. The part also writes
    // the chunk's presence bits after the commit (the entries that existed before it and
    // stay) into a spare bit table, which then becomes buffer 0: the replays of the pass
    // still read buffer 0 as it was.
    spare.resize(chunks, slotCount);
    committedBits.resize(presence[0].size());
    const int parts = std::max(1, (4 * parallelThreads() + chunks - 1) / chunks);
    resetCounters();
    parallelFor(chunks * parts, [&](int task, int thread) {
        const int chunk = task % chunks, part = task / chunks;
        const int begin = static_cast<int>(static_cast<long>(slotCount) * part / parts);
        const int end = static_cast<int>(static_cast<long>(slotCount) * (part + 1) / parts);
        long* counts = threadCounts[thread].data() + chunk * lanes;
        const double* rate = growth.data() + chunk * lanes;
        double factors[SporeCloud::directionCount];
        for (int slot = begin; slot < end; ++slot) {
            double* out = spare.row(chunk, slot);
            // The chunk's bits of the slot: bytes 2 chunk and 2 chunk + 1 of its words.
            std::uint16_t before;
            std::memcpy(&before, reinterpret_cast<const char*>(bits(last, slot)) + 2 * chunk, sizeof before);
            char* after = reinterpret_cast<char*>(committedBits.data() + static_cast<std::size_t>(slot) * words) +
                          2 * chunk;
            if (!activeNow[slot]) {
                std::memcpy(out, amounts.row(chunk, slot), lanes * sizeof(double));
                std::memcpy(after, &before, sizeof before);
                continue;
            }
            const Exchange& exchange = exchanges[slot];
            const double* rows[SporeCloud::directionCount];
            for (int u = 0; u < exchange.used; ++u) {
                rows[u] = amounts.row(chunk, exchange.rows[u]);
                factors[u] = coefficient[exchange.phases[u]];
            }
            int kept = -1;
            if (safeAfter[last] && !nearDeposit[slot])
                kept = committedRow(amounts.row(chunk, slot), rate, rows, exchange.grew, factors, exchange.used,
                                    threshold, out);
            if (kept < 0) {
                double amount[lanes], next[lanes];
                evaluate(slot, chunk, last, amount, next);
                // Kept: above the threshold and not negative (a NaN fails both); the
                // others leave +0 behind.
                kept = 0;
                const __m128d low = _mm_set1_pd(threshold), zero = _mm_setzero_pd();
                for (int j = 0; j < lanes; j += 2) {
                    const __m128d n = _mm_loadu_pd(next + j);
                    const __m128d stays = _mm_and_pd(_mm_cmpgt_pd(n, low), _mm_cmpge_pd(n, zero));
                    _mm_stream_pd(out + j, _mm_and_pd(stays, n));
                    kept |= _mm_movemask_pd(stays) << j;
                }
            }
            const std::uint16_t stay = static_cast<std::uint16_t>(before & kept);
            std::memcpy(after, &stay, sizeof stay);
            for (unsigned dropped = before & ~kept & 0xffffu; dropped; dropped &= dropped - 1)
                ++counts[__builtin_ctz(dropped)];
        }
        _mm_sfence();
    });
    amounts.swap(spare);
    presence[0].swap(committedBits);

    std::vector<unsigned char> nonEmpty(slotCount, 0);
    for (int slot : activeSlots) {
        const std::uint64_t* after = bits(0, slot);
        std::uint64_t any = 0;
        for (int w = 0; w < words; ++w) any |= after[w];
        nonEmpty[slot] = any != 0;
    }

    // Deposits outside the active list were only logged: they take effect now, in order.
    for (int slot : loggedSlots) {
        if (activeNow[slot]) continue;
        for (int i = logHead[slot]; i >= 0; i = log[i].nextInSlot) {
            double& held = amounts.at(slot, log[i].column);
            held = log[i].created ? log[i].amount : held + log[i].amount;
        }
    }
    std::vector<long> delta = sumOf(threadCounts, capacity);
    for (long& change : delta) change = -change;
    clearLog();
    mode = Mode::Settled;
    current = 0;
    fluxesDone = 0;
    applyEntryChanges(delta);
    activateAfterCommit(nonEmpty);
}

void SporeStore::clearLog()
{
    for (int slot : loggedSlots) {
        logHead[slot] = logTail[slot] = -1;
        nearDeposit[slot] = 0;
        for (int other : neighbourSlots[slot])
            if (other >= 0) nearDeposit[other] = 0;
    }
    loggedSlots.clear();
    log.clear();
}

void SporeStore::makeEager()
{
    const int chunks = capacity / lanes;
    Table now;
    now.resize(chunks, slotCount);
    nexts.resize(chunks, slotCount);
    forBlocks(slotCount, [&](int begin, int end, int) {
        for (int slot = begin; slot < end; ++slot) {
            for (int chunk = 0; chunk < chunks; ++chunk) {
                double* amount = now.row(chunk, slot);
                double* next = nexts.row(chunk, slot);
                if (activeNow[slot]) {
                    evaluate(slot, chunk, fluxesDone, amount, next);
                    continue;
                }
                for (int j = 0; j < lanes; ++j) {
                    const Replayed e = replay(slot, chunk * lanes + j, fluxesDone);
                    amount[j] = e.present ? e.amount : 0.0;
                    next[j] = e.next;
                }
            }
        }
    });
    amounts.swap(now);
    clearLog();
    activeNow.assign(slotCount, 0);
    mode = Mode::Eager;
}

//---- eager periods --------------------------------------------------------------------

void SporeStore::growEager()
{
    for (const Cell* cell = cloud.firstActive; cell; cell = cell->nextActive) {
        const int slot = cell->slot;
        forEachBit(bits(current, slot), words, [&](int column) {
            double& amount = amounts.at(slot, column);
            amount += cloud.timeStep * genomes[column]->decayRate * amount;
            nexts.at(slot, column) = amount;
        });
    }
}

void SporeStore::fluxEager(int direction)
{
    const double c = cloud.coefficients[direction];
    std::vector<long> delta(capacity, 0);
    std::vector<std::uint64_t> either(words);
    for (const Cell* cell = cloud.firstActive; cell; cell = cell->nextActive) {
        const int slot = cell->slot;
        const int other = neighbourSlots[slot][direction];
        if (other < 0) continue;
        for (int w = 0; w < words; ++w) either[w] = bits(current, slot)[w] | bits(current, other)[w];
        forEachBit(either.data(), words, [&](int column) {
            const bool mine = present(current, slot, column);
            const bool theirs = present(current, other, column);
            double& next = nexts.at(slot, column);
            if (mine && theirs) {
                next += c * (amounts.at(other, column) - amounts.at(slot, column));
            } else if (mine) {
                next -= c * amounts.at(slot, column);
            } else {
                setPresent(current, slot, column);
                amounts.at(slot, column) = 0.0;
                next = c * amounts.at(other, column);
                ++delta[column];
            }
        });
    }
    applyEntryChanges(delta);
}

void SporeStore::commitEager()
{
    const double threshold = cloud.threshold;
    const Table& next = mode == Mode::Eager ? nexts : amounts;
    std::vector<long> delta(capacity, 0);
    std::vector<unsigned char> nonEmpty(slotCount, 0), committed(slotCount, 0);
    for (const Cell* cell = cloud.firstActive; cell; cell = cell->nextActive) {
        const int slot = cell->slot;
        bool any = false;
        forEachBit(bits(current, slot), words, [&](int column) {
            const double n = next.at(slot, column);
            if (n > threshold && n >= 0.0) {
                amounts.at(slot, column) = n;
                any = true;
            } else {
                amounts.at(slot, column) = 0.0;
                clearPresent(current, slot, column);
                --delta[column];
            }
        });
        nonEmpty[slot] = any;
        committed[slot] = 1;
    }
    // Entries outside the active list keep their next amounts: the period settles only
    // when those equal the amounts, as they do when the phases run in their order.
    bool settles = true;
    for (int slot = 0; slot < slotCount && settles && mode == Mode::Eager; ++slot) {
        if (committed[slot]) continue;
        forEachBit(bits(current, slot), words, [&](int column) {
            settles = settles && bitsEqual(nexts.at(slot, column), amounts.at(slot, column));
        });
    }
    if (settles) {
        if (current != 0) presence[0] = presence[current];
        current = 0;
        mode = Mode::Settled;
    }
    applyEntryChanges(delta);
    activateAfterCommit(nonEmpty);
}

void SporeStore::activateAfterCommit(const std::vector<unsigned char>& nonEmpty)
{
    for (Cell* cell = cloud.firstActive; cell; cell = cell->nextActive) {
        if (!nonEmpty[cell->slot]) continue;
        cell->active = true;
        for (Cell* neighbour : cell->neighbours)
            if (neighbour) neighbour->active = true;
    }
}
