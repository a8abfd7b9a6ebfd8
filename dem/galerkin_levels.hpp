// The multigrid hierarchy under the thin plate: Galerkin coarse operators.
//
// Each coarse operator is R A P of the finer masked one, with P the bilinear
// prolongation of cell-centred grids (each fine cell from the four coarse
// cells around it, 9/16, 3/16, 3/16, 1/16) onto the unknown cells only, and
// R its transpose. Built from the fine operator, the coarse one keeps the
// hole's edge where the fine one has it, where a coarse thin plate
// discretised anew would part from the fine one and diverge. The coarse
// operators reach two coarse cells (5 x 5 weights a cell); the coarsest
// level, a few hundred cells, is solved directly by a banded Cholesky
// factor. A V-cycle relaxes each coarse level by Gauss-Seidel, forwards
// before its coarse correction and backwards after it.
#pragma once

#include "dem/bilaplacian.hpp"
#include "dem/strip_sweep.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace dem::plate {

// The finer cells whose residuals each coarse cell takes a share of, in the
// order that R r adds them, finer cell after finer cell: each coarse cell
// sums its own, and the coarse cells go side by side.
struct SharesTaken {
    std::vector<std::uint32_t> begin;  // of each coarse cell's, and the end of the last
    std::vector<std::uint32_t> taken;  // 4 k + q: finer cell k's share q
};

// A coarse level: its unknown cells, each with its 5 x 5 weights, and the
// correction it solves for, in a frame padded by the operator's reach so
// that every weight lands in it.
struct CoarseLevel {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<Cell> cells;
    std::vector<std::size_t> padded_index;  // of each cell
    std::vector<int> number;                // of the cell at each padded index, -1 where known
    std::vector<double> weights;            // rows of weights_a_cell, offsets row after row; the first the deep one
    std::vector<std::size_t> row;           // of each cell, where its weights start
    std::vector<double> correction;         // padded, 0 off the unknown cells
    std::vector<double> right_side;         // a cell
    std::vector<double> residual;           // a cell
    std::vector<double> factor;             // of the coarsest: its Cholesky factor, row after row
    std::size_t band = 0;                   // of the coarsest: how far from the diagonal the factor reaches
    std::vector<std::array<std::uint32_t, 4>> parents;  // of each cell on the next coarser level
    SharesTaken shares;                     // of the residuals of the next finer level
    std::unique_ptr<StripSweep> strips;     // where the plate and the level are large enough to share its sweeps

    [[nodiscard]] const double* weights_of(std::size_t k) const noexcept { return &weights[row[k]]; }

    [[nodiscard]] std::size_t padded(int x, int y) const noexcept
    {
        return std::size_t(y + reach) * std::size_t(stride) + std::size_t(x + reach);
    }
};

// Where each fine cell's four coarse cells lie in the coarse level's padded
// frame, in the order of `bilinear_shares`.
using ParentCells = std::vector<std::array<std::uint32_t, 4>>;
constexpr std::array<double, 4> bilinear_shares{0.75 * 0.75, 0.25 * 0.75, 0.75 * 0.25, 0.25 * 0.25};

// The coarse levels under the finest one, whose unknown cells are `cells`
// (row after row), each level knowing its cells' parents on the next, the
// coarsest factorised.
[[nodiscard]] std::vector<CoarseLevel> galerkin_levels(std::span<const std::uint8_t> unknown, int width, int height,
                                                       const std::vector<Cell>& cells);

[[nodiscard]] ParentCells parent_cells(const std::vector<Cell>& fine_cells, const CoarseLevel& coarse);

// The shares that `coarse` takes of the finer cells whose parents are
// `parents`.
[[nodiscard]] SharesTaken shares_taken(const ParentCells& parents, const CoarseLevel& coarse);

// Cells a round of shared work takes at a time: too few to share, a loop
// over a level runs on this thread alone.
constexpr std::size_t cells_a_piece = 4096;

// visit(k) for each of the n cells of a level, in pieces side by side.
template <typename Visit>
void for_each_cell(raster::ThreadPool& threads, std::size_t n, Visit visit)
{
    threads.in_pieces(n, cells_a_piece, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            visit(k);
        }
    });
}

// The fine residual's share of each coarse cell, R r.
template <typename Residual>
void restrict_to(CoarseLevel& coarse, raster::ThreadPool& threads, Residual residual)
{
    threads.in_pieces(coarse.cells.size(), cells_a_piece, [&](std::size_t begin, std::size_t end) {
        const std::uint32_t* taken = coarse.shares.taken.data();
        for (std::size_t c = begin; c < end; ++c) {
            double sum = 0;
            for (std::uint32_t t = coarse.shares.begin[c]; t < coarse.shares.begin[c + 1]; ++t) {
                sum += bilinear_shares[taken[t] % 4] * residual(std::size_t(taken[t] / 4));
            }
            coarse.right_side[c] = sum;
        }
    });
}

// P e at fine cell k: the coarse correction is 0 off its unknown cells.
inline double prolonged(const CoarseLevel& coarse, const ParentCells& parents, std::size_t k) noexcept
{
    const double* e = coarse.correction.data();
    const auto& at = parents[k];
    return bilinear_shares[0] * e[at[0]] + bilinear_shares[1] * e[at[1]] + bilinear_shares[2] * e[at[2]] +
           bilinear_shares[3] * e[at[3]];
}

// One V-cycle on coarse level `l` and below, from a zero correction.
void coarse_cycle(std::vector<CoarseLevel>& levels, std::size_t l, raster::ThreadPool& threads);

}  // namespace dem::plate
