"""quadforge on a virtual display, for a machine without one: what
scripts/run.sh runs when there is no DISPLAY (python3 -m headless, with
scripts/ on the path). The tests and the benchmark build on its server and
X client; it imports nothing of theirs."""
