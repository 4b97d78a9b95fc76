#!/bin/bash
# A Slurm job that runs kalvex-bench-mpi across its nodes. Copy it, change the #SBATCH lines to
# your cluster, and submit it with the run's options:
#
#   sbatch kalvex-bench-mpi.sbatch -r 15 -n 34 -k 5
#
# Each task is one process of THREADS worker threads (--cpus-per-task). The result is printed
# as JSON into kalvex-JOB.json (what --verify found and any warning into kalvex-JOB.err), and
# kept in the results store of the node of task 0.
# A node or a process lost ends the job: --timeout bounds each repetition and each wait for the
# other processes, and --kill-on-bad-exit ends every task when one fails.
#SBATCH --job-name=kalvex
#SBATCH --nodes=3
#SBATCH --ntasks-per-node=2
#SBATCH --cpus-per-task=1
#SBATCH --time=00:30:00
#SBATCH --output=kalvex-%j.json
#SBATCH --error=kalvex-%j.err
set -euo pipefail
threads=${SLURM_CPUS_PER_TASK:-1}
[[ $# -gt 0 ]] || set -- -r 15 -n 34 -k 5
bound=(--timeout 120)  # unless the options give their own
for option in "$@"; do [[ $option == --timeout || $option == --timeout=* ]] && bound=(); done
exec srun --mpi=pmix --kill-on-bad-exit=1 kalvex-bench-mpi run -t "$threads" --verify --json "${bound[@]}" "$@"
