Kavrel Admin release signature v1
product: kavrel-admin
version: 1.4.0
sha256: 31779012c7eabd952575949cb39c2a56100c1158baae1a071e4bf0fce8ff512d
ed25519: f8GDMM6b2jogrED+GhjKIl4jPFdpBaLq+rl4BjGUV4EhGBBFEga9/WrtYyV0PMfIipU7gYV+PMd/mJQt6j9SDQ==
