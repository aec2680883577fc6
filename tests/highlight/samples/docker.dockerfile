# syntax=docker/dockerfile:1
FROM debian:bookworm-slim AS build
ARG VERSION=1.0
ENV LANG=C.UTF-8 \
    PATH="/opt/bin:${PATH}"
WORKDIR /src
COPY --chown=root:root . .
RUN apt-get update \
 && apt-get install -y --no-install-recommends g++ cmake \
 && rm -rf /var/lib/apt/lists/*
RUN cmake -S . -B build && cmake --build build -j"$(nproc)"

FROM debian:bookworm-slim
LABEL maintainer="ops@example.com" version="${VERSION}"
COPY --from=build /src/build/app /usr/local/bin/app
EXPOSE 8080/tcp
USER nobody
HEALTHCHECK CMD ["app", "--check"]
ENTRYPOINT ["/usr/local/bin/app"]
CMD ["--port", "8080"]
