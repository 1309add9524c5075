"""What the end-to-end tests share, one concern per module:

build      the facts of the build its sources fix: the project's version
running    starting tovrel, its environment, the LinkToken leak check, memory and descriptor use
ports      free ports on 127.0.0.1 and waiting until a server listens
programs   the other programs the tests run, which must be installed
tls        a test certificate authority and certificates, made with openssl
requests   a request exactly as a test server received it
lumvo      the bundled lumvo server, and PNG images to upload
records    the reply records as tovrel prints them
scripted   the scripted fake server that answers each path as a test says
faults     misbehaving raw-socket servers
transport  the TLS answerer, nginx, and the recording forward proxy
fixtures   the pytest fixtures over all of these
skips      the rule that a skip fails unless the test is marked as optional
"""
