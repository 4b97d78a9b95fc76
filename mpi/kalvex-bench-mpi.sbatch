#!/bin/bash
# A Slurm job that runs kalvex-bench-mpi across its nodes. Copy it, change the #SBATCH lines to
# your cluster, and submit it with the run's options:
#
#   sbatch kalvex-bench-mpi.sbatch -r 15 -n 34 -k 5
#
# Each task is one process of THREADS worker threads (--cpus-per-task). The result is written
# as JSON by task 0 into kalvex-JOB.json (a write that fails fails the job), the results text,
# what --verify found and any warning into kalvex-JOB.out, and it is kept in the results store
# of the node of task 0 with the label slurm-JOB.
# With KALVEX_PROCESSES=1,2,4 (sbatch --export=ALL,KALVEX_PROCESSES=1,2,4) the job runs once
# for each count of tasks in turn, within its allocation, into kalvex-JOB-pCOUNT.json.
# A node or a process lost ends the job: --timeout bounds each repetition and each wait for the
# other processes (--verify's check has a bound of its own), and --kill-on-bad-exit ends every
# task when one fails.
#SBATCH --job-name=kalvex
#SBATCH --nodes=3
#SBATCH --ntasks-per-node=2
#SBATCH --cpus-per-task=1
#SBATCH --time=00:30:00
#SBATCH --output=kalvex-%j.out
set -euo pipefail
threads=${SLURM_CPUS_PER_TASK:-1}
[[ $# -gt 0 ]] || set -- -r 15 -n 34 -k 5
bound=(--timeout 120)  # unless the options give their own
for option in "$@"; do [[ $option == --timeout || $option == --timeout=* ]] && bound=(); done
job=${SLURM_JOB_ID:-local}
if [[ -z ${KALVEX_PROCESSES:-} ]]; then
  exec srun --mpi=pmix --kill-on-bad-exit=1 kalvex-bench-mpi run -t "$threads" --verify --json "kalvex-$job.json" \
    "${bound[@]}" "$@"
fi
IFS=, read -ra counts <<<"$KALVEX_PROCESSES"
for count in "${counts[@]}"; do
  if ! [[ $count =~ ^[1-9][0-9]*$ ]] || (( count > ${SLURM_NTASKS:-1} )); then
    echo "kalvex-bench-mpi.sbatch: KALVEX_PROCESSES holds $count, not a count of tasks from 1 to ${SLURM_NTASKS:-1}" >&2
    exit 2
  fi
done
for count in "${counts[@]}"; do
  echo "== $count processes"
  srun --mpi=pmix --kill-on-bad-exit=1 -n "$count" kalvex-bench-mpi run -t "$threads" --verify \
    --json "kalvex-$job-p$count.json" "${bound[@]}" "$@"
done
