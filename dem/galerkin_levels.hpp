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

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dem::plate {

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

// The fine residual's share of each coarse cell, R r.
template <typename Residual>
void restrict_to(CoarseLevel& coarse, const ParentCells& parents, Residual residual)
{
    std::fill(coarse.right_side.begin(), coarse.right_side.end(), 0.0);
    for (std::size_t k = 0; k < parents.size(); ++k) {
        const double r = residual(k);
        for (std::size_t q = 0; q < 4; ++q) {
            const int owner = coarse.number[parents[k][q]];
            if (owner >= 0) {
                coarse.right_side[std::size_t(owner)] += bilinear_shares[q] * r;
            }
        }
    }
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
void coarse_cycle(std::vector<CoarseLevel>& levels, std::size_t l);

}  // namespace dem::plate
