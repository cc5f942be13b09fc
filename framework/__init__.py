"""The test harness, one module per concern: the displays and desktops
(desktops), Wine (wine), the X client (xclient), pictures (pictures), one
quadforge process and the test cases (session), which tests run where
(selection), what quadforge must print (expect) and the runner CTest calls
(runner). It builds on the run command's virtual display (scripts/headless),
which never imports it."""
