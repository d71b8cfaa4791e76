// placeholder translation unit for a component without sources yet
