"""The test harness, one module per concern (CONTRIBUTING.md lists them). It
builds on the run command's virtual display (scripts/headless), which never
imports it."""
